// SPDX-License-Identifier: Apache-2.0
// An example module built against an installed zindle. Its natives back
// korvane.zindle.example.Accumulator; it looks up its own field with the
// common library's helpers and reads and writes IntRef.value through the ID
// that the core module's load hook resolved.
#include <zindle_common.h>

namespace {
// Accumulator.total, resolved by the load hook.
jfieldID total_ID;
}

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    void *env = nullptr;
    if (vm->GetEnv(&env, JNI_VERSION_1_4) != JNI_OK) return JNI_ERR;
    JNIEnv *jni = static_cast<JNIEnv *>(env);
    // Whatever fails here stays pending: System.load throws it and unloads the module.
    total_ID = getFieldId(jni, "korvane/zindle/example/Accumulator", "total", "J");
    if (total_ID != nullptr && korvane_zindle_IntRef_value_ID == nullptr)
        throwException(jni, "java/lang/IllegalStateException",
                       "%s is unresolved: load libzindle before this module", "korvane/zindle/IntRef.value");
    return JNI_VERSION_1_4;
}

// Adds ref.value to the total, sets ref.value to 0 and returns the new total.
extern "C" JNIEXPORT jlong JNICALL
Java_korvane_zindle_example_Accumulator_drain(JNIEnv *env, jobject self, jobject ref) {
    jlong total = env->GetLongField(self, total_ID);
    if (ref == nullptr) {
        throwException(env, "java/lang/IllegalArgumentException",
                       "nothing to drain into a total of %lld", static_cast<long long>(total));
        return 0;
    }
    total += env->GetIntField(ref, korvane_zindle_IntRef_value_ID);
    env->SetLongField(self, total_ID, total);
    env->SetIntField(ref, korvane_zindle_IntRef_value_ID, 0);
    return total;
}
