// SPDX-License-Identifier: Apache-2.0
// Natives of korvane.zindle.test.NullClassProbe: the member lookups of the
// common library handed a null class, as a failed getGlobalClassRef leaves
// its caller with one.
#include "zindle_common.h"

extern "C" {

// kind 'F': getFieldIdOfClassRef, 'M': getMethodIdOfClassRef; with `pending`,
// an IllegalStateException is pending when the lookup is called.
JNIEXPORT jboolean JNICALL Java_korvane_zindle_test_NullClassProbe_lookUp(JNIEnv *env, jclass, jchar kind,
                                                                          jboolean pending) {
    if (pending) throwException(env, "java/lang/IllegalStateException", "raised before the lookup");
    if (kind == 'F') return getFieldIdOfClassRef(env, nullptr, "as/Named", "value", "I") != nullptr;
    return getMethodIdOfClassRef(env, nullptr, "as/Named", "<init>", "()V") != nullptr;
}

// A caller's usual steps, without a check between them: a class, then its members.
JNIEXPORT void JNICALL Java_korvane_zindle_test_NullClassProbe_membersOfMissingClass(JNIEnv *env, jclass) {
    const char *name = "korvane/zindle/test/NoSuchHolder";
    jclass held = getGlobalClassRef(env, name);
    jfieldID field = getFieldIdOfClassRef(env, held, name, "value", "I");
    jmethodID constructor = getMethodIdOfClassRef(env, held, name, "<init>", "()V");
    if (held != nullptr) env->DeleteGlobalRef(held);
    static_cast<void>(field);
    static_cast<void>(constructor);
}

}  // extern "C"
