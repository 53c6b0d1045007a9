// SPDX-License-Identifier: Apache-2.0
// The helpers as the library calls them itself. Each exported helper of
// zindle_common.h forwards to its function here; inside the library, calls go
// straight to these hidden functions, so that a module that happens to define
// a global function of the same name as an exported helper cannot capture
// the library's own calls through the dynamic loader.
#ifndef ZINDLE_HELPERS_H
#define ZINDLE_HELPERS_H

#include <jni.h>
#include <stdarg.h>

namespace zindle {

// ---- Lookups: null and an exception pending on failure. The JVM's own
// error, if the lookup left one, becomes the cause of that exception. ----
jclass getGlobalClassRef(JNIEnv *env, const char *className);
// A local reference to the class, which the caller deletes.
jclass findLocalClass(JNIEnv *env, const char *className);
// A global reference to a class the caller holds; className names it in the exception.
jclass globalClassRefOf(JNIEnv *env, jclass held, const char *className);
jfieldID getFieldId(JNIEnv *env, const char *className, const char *fieldName, const char *fieldSignature);
jfieldID getFieldIdOfClassRef(JNIEnv *env, jclass clazz, const char *className, const char *fieldName,
                              const char *fieldSignature);
jmethodID getMethodIdOfClassRef(JNIEnv *env, jclass clazz, const char *className, const char *methodName,
                                const char *methodSignature);

// ---- Throws. `cause`, when not null, is attached as the cause. ----
void throwNotDefined(JNIEnv *env, const char *message);
void throwClassNotFound(JNIEnv *env, const char *className, jthrowable cause);
void throwNoSuchField(JNIEnv *env, const char *className, const char *fieldName, const char *fieldSignature,
                      jthrowable cause);
void throwNoSuchMethod(JNIEnv *env, const char *className, const char *methodName, const char *methodSignature,
                       jthrowable cause);
void throwNativeError(JNIEnv *env, int errorNumber);
void throwNullPointer(JNIEnv *env, const char *message);
void throwArrayIndexOutOfBounds(JNIEnv *env, const char *message);
// java.lang.OutOfMemoryError: a name too long for the stack could not be
// converted to modified UTF-8 for want of memory.
void throwNoMemoryForName(JNIEnv *env, const char *name);
void throwFormattedV(JNIEnv *env, const char *className, const char *format, va_list args);
void throwFormatted(JNIEnv *env, const char *className, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace zindle

#endif
