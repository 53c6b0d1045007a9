// SPDX-License-Identifier: Apache-2.0
// Global functions that happen to share the generic names of the common
// library's helpers, as any module of a large process may define. Loaded
// first, such a module must not capture the common library's own calls:
// these do nothing, so a captured call shows as a lookup that neither
// succeeds nor raises.
#include <jni.h>

#define STRANGER extern "C" __attribute__((visibility("default")))

STRANGER jclass getGlobalClassRef(JNIEnv *, const char *) { return nullptr; }
STRANGER jfieldID getFieldId(JNIEnv *, const char *, const char *, const char *) { return nullptr; }
STRANGER jfieldID getFieldIdOfClassRef(JNIEnv *, jclass, const char *, const char *, const char *) {
    return nullptr;
}
STRANGER jmethodID getMethodIdOfClassRef(JNIEnv *, jclass, const char *, const char *, const char *) {
    return nullptr;
}
STRANGER void throw_ClassNotFoundException(JNIEnv *, const char *) {}
STRANGER void throw_NoSuchFieldException(JNIEnv *, const char *, const char *, const char *) {}
STRANGER void throw_NoSuchMethodException(JNIEnv *, const char *, const char *, const char *) {}
STRANGER void throw_NativeErrorException(JNIEnv *, int) {}
STRANGER void throw_NullPointerException(JNIEnv *, const char *) {}
STRANGER void throwException(JNIEnv *, const char *, const char *, ...) {}
STRANGER void initExceptions(JNIEnv *) {}
