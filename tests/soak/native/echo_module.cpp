// SPDX-License-Identifier: Apache-2.0
// A JNI module of the soak's own that does not use the common library. The
// soak loads it from a throwaway class loader, calls it, drops the loader and
// waits until the JVM has unloaded it, again and again.
#include <jni.h>

namespace {

int loads;          // load hooks run in this mapping of the module: 1 in a fresh one
jclass stringClass; // a global reference held from load to unload

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    JNIEnv *env;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_4) != JNI_OK) return JNI_ERR;
    jclass local = env->FindClass("java/lang/String");
    if (local == nullptr) return JNI_ERR;
    stringClass = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (stringClass == nullptr) return JNI_ERR;
    ++loads;
    return JNI_VERSION_1_4;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM *vm, void *) {
    JNIEnv *env;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_4) != JNI_OK) return;
    env->DeleteGlobalRef(stringClass);
    stringClass = nullptr;
}

JNIEXPORT jint JNICALL Java_korvane_zindle_soak_module_Echo_loads(JNIEnv *, jclass) { return loads; }

// A new string with the characters of `text`; null if `text` is not a String.
JNIEXPORT jstring JNICALL Java_korvane_zindle_soak_module_Echo_echo(JNIEnv *env, jclass, jobject text) {
    if (text == nullptr || !env->IsInstanceOf(text, stringClass)) return nullptr;
    jstring string = static_cast<jstring>(text);
    const char *chars = env->GetStringUTFChars(string, nullptr);
    if (chars == nullptr) return nullptr;
    jstring copy = env->NewStringUTF(chars);
    env->ReleaseStringUTFChars(string, chars);
    return copy;
}

}  // extern "C"
