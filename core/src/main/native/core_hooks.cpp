// SPDX-License-Identifier: Apache-2.0
// Load and unload hooks of the core module: bring the common library up.
#include "zindle_common.h"

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    void *env = nullptr;
    if (vm->GetEnv(&env, JNI_VERSION_1_4) != JNI_OK) return JNI_ERR;
    // A failure here is left pending for the JVM to report; the hook still succeeds.
    zindle_common_init(static_cast<JNIEnv *>(env));
    return JNI_VERSION_1_4;
}

// Releases nothing: what the common library resolved lives until the process ends.
extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM *, void *) {}
