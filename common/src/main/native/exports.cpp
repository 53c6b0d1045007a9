// SPDX-License-Identifier: Apache-2.0
// The exported helpers: each forwards to the library's own function.
#include <stdarg.h>

#include "helpers.h"
#include "zindle_common.h"

extern "C" {

jclass getGlobalClassRef(JNIEnv *env, const char *className) { return zindle::getGlobalClassRef(env, className); }

jfieldID getFieldId(JNIEnv *env, const char *className, const char *fieldName, const char *fieldSignature) {
    return zindle::getFieldId(env, className, fieldName, fieldSignature);
}

jfieldID getFieldIdOfClassRef(JNIEnv *env, jclass clazz, const char *className, const char *fieldName,
                              const char *fieldSignature) {
    return zindle::getFieldIdOfClassRef(env, clazz, className, fieldName, fieldSignature);
}

jmethodID getMethodIdOfClassRef(JNIEnv *env, jclass clazz, const char *className, const char *methodName,
                                const char *methodSignature) {
    return zindle::getMethodIdOfClassRef(env, clazz, className, methodName, methodSignature);
}

void throw_NotDefinedException(JNIEnv *env, const char *message) { zindle::throwNotDefined(env, message); }

void throw_ClassNotFoundException(JNIEnv *env, const char *className) {
    zindle::throwClassNotFound(env, className, nullptr);
}

void throw_NoSuchFieldException(JNIEnv *env, const char *className, const char *fieldName,
                                const char *fieldSignature) {
    zindle::throwNoSuchField(env, className, fieldName, fieldSignature, nullptr);
}

void throw_NoSuchMethodException(JNIEnv *env, const char *className, const char *methodName,
                                 const char *methodSignature) {
    zindle::throwNoSuchMethod(env, className, methodName, methodSignature, nullptr);
}

void throw_NativeErrorException(JNIEnv *env, int errorNumber) { zindle::throwNativeError(env, errorNumber); }

void throw_NullPointerException(JNIEnv *env, const char *message) { zindle::throwNullPointer(env, message); }

void throw_ArrayIndexOutOfBoundsException(JNIEnv *env, const char *message) {
    zindle::throwArrayIndexOutOfBounds(env, message);
}

void throwException(JNIEnv *env, const char *className, const char *format, ...) {
    va_list args;
    va_start(args, format);
    zindle::throwFormattedV(env, className, format, args);
    va_end(args);
}

}  // extern "C"
