// SPDX-License-Identifier: Apache-2.0
// A downstream module, as a user of the common library writes one: its load
// hook runs zindle_common_init and, when nothing is pending, relies on the
// four field IDs at once. An ID still null there is the fault the hook
// reports, as IllegalStateException from System.load; otherwise it writes
// and reads an IntRef through its ID.
#include <stdarg.h>
#include <stdio.h>

#include "zindle_common.h"

namespace {

const char *const holderNames[] = {"ByteRef", "ShortRef", "IntRef", "LongRef"};

bool useIntRef(JNIEnv *env) {
    jclass intRef = env->FindClass("korvane/zindle/IntRef");
    if (intRef == nullptr) return false;
    jobject holder = env->AllocObject(intRef);
    env->DeleteLocalRef(intRef);
    if (holder == nullptr) return false;
    env->SetIntField(holder, korvane_zindle_IntRef_value_ID, 4711);
    const bool ok = env->GetIntField(holder, korvane_zindle_IntRef_value_ID) == 4711;
    env->DeleteLocalRef(holder);
    return ok;
}

// snprintf through vsnprintf, the one formatter of the macOS build's libSystem declarations.
__attribute__((format(printf, 3, 4))) void format(char *out, size_t size, const char *pattern, ...) {
    va_list args;
    va_start(args, pattern);
    vsnprintf(out, size, pattern, args);
    va_end(args);
}

void fail(JNIEnv *env, const char *what) {
    jclass illegalState = env->FindClass("java/lang/IllegalStateException");
    if (illegalState != nullptr) env->ThrowNew(illegalState, what);
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    void *pointer = nullptr;
    if (vm->GetEnv(&pointer, JNI_VERSION_1_4) != JNI_OK) return JNI_ERR;
    JNIEnv *env = static_cast<JNIEnv *>(pointer);
    zindle_common_init(env);
    if (env->ExceptionCheck()) return JNI_VERSION_1_4;  // System.load throws it

    // The moment zindle_common_init returned with nothing pending.
    const jfieldID ids[] = {korvane_zindle_ByteRef_value_ID, korvane_zindle_ShortRef_value_ID,
                            korvane_zindle_IntRef_value_ID, korvane_zindle_LongRef_value_ID};
    for (int i = 0; i < 4; ++i) {
        if (ids[i] == nullptr) {
            char message[128];
            format(message, sizeof message, "%s.value ID is null after zindle_common_init returned clean",
                   holderNames[i]);
            fail(env, message);
            return JNI_VERSION_1_4;
        }
    }
    if (!useIntRef(env) && !env->ExceptionCheck()) fail(env, "IntRef.value did not hold what was written");
    return JNI_VERSION_1_4;
}
