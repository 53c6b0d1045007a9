#include <stdarg.h>

#include "exception_cache.h"
#include "local_ref.h"
#include "message.h"
#include "zindle_common.h"

using zindle::ExceptionCacheEntry;

namespace {

// ThrowNew on the cached class. Before the cache holds it (initialisation not
// run, or its lookup failed) the class is found by name; when that fails too,
// FindClass's own error is what stays pending.
void throwWithCachedClass(JNIEnv *env, ExceptionCacheEntry entry, const char *message) {
    jclass cached = zindle::cachedClass(entry);
    if (cached != nullptr) {
        env->ThrowNew(cached, message);
        return;
    }
    zindle::LocalRef<jclass> found(env, env->FindClass(zindle::exceptionClassName(entry)));
    if (found) env->ThrowNew(found.get(), message);
}

void throwMemberNotFound(JNIEnv *env, ExceptionCacheEntry entry, const char *format,
                         const char *className, const char *memberName, const char *signature) {
    zindle::MessageBuffer message;
    zindle::formatMessage(message, format, signature, className, memberName);
    throwWithCachedClass(env, entry, message);
}

// Builds the NativeErrorException and throws it; a null constructor is looked
// up first. A failed lookup or NewObject (OutOfMemoryError) leaves its own
// error pending and nothing else is thrown.
void throwNativeError(JNIEnv *env, jclass clazz, jmethodID constructor, int errorNumber) {
    if (constructor == nullptr) {
        constructor = env->GetMethodID(clazz, "<init>", "(I)V");
        if (constructor == nullptr) return;
    }
    zindle::LocalRef<jthrowable> error(
        env, static_cast<jthrowable>(env->NewObject(clazz, constructor, static_cast<jint>(errorNumber))));
    if (error) env->Throw(error.get());
}

}  // namespace

extern "C" void throw_NotDefinedException(JNIEnv *env, const char *message) {
    throwWithCachedClass(env, zindle::NotDefinedExceptionClass, message);
}

extern "C" void throw_ClassNotFoundException(JNIEnv *env, const char *className) {
    throwWithCachedClass(env, zindle::ClassNotFoundExceptionClass, className);
}

extern "C" void throw_NullPointerException(JNIEnv *env, const char *message) {
    throwWithCachedClass(env, zindle::NullPointerExceptionClass, message);
}

extern "C" void throw_ArrayIndexOutOfBoundsException(JNIEnv *env, const char *message) {
    throwWithCachedClass(env, zindle::ArrayIndexOutOfBoundsExceptionClass, message);
}

extern "C" void throw_NoSuchFieldException(JNIEnv *env, const char *className, const char *fieldName,
                                           const char *fieldSignature) {
    throwMemberNotFound(env, zindle::NoSuchFieldExceptionClass, "Get FieldID of (%s) %s.%s",
                        className, fieldName, fieldSignature);
}

extern "C" void throw_NoSuchMethodException(JNIEnv *env, const char *className,
                                            const char *methodName, const char *methodSignature) {
    throwMemberNotFound(env, zindle::NoSuchMethodExceptionClass, "Get MethodID of (%s) %s.%s",
                        className, methodName, methodSignature);
}

extern "C" void throw_NativeErrorException(JNIEnv *env, int errorNumber) {
    jclass cached = zindle::cachedClass(zindle::NativeErrorExceptionClass);
    if (cached != nullptr) {
        throwNativeError(env, cached, zindle::cachedMethod(zindle::NativeErrorException_Init_ID),
                         errorNumber);
        return;
    }
    zindle::LocalRef<jclass> found(
        env, env->FindClass(zindle::exceptionClassName(zindle::NativeErrorExceptionClass)));
    if (found) throwNativeError(env, found.get(), nullptr, errorNumber);
}

extern "C" void throwException(JNIEnv *env, const char *className, const char *format, ...) {
    zindle::MessageBuffer message;
    va_list args;
    va_start(args, format);
    zindle::formatMessageV(message, format, args);
    va_end(args);

    // The frame releases the class reference on every path. If it cannot be
    // pushed, its OutOfMemoryError is what stays pending.
    if (env->PushLocalFrame(10) < 0) return;
    jclass clazz = env->FindClass(className);
    if (clazz != nullptr) env->ThrowNew(clazz, message);
    env->PopLocalFrame(nullptr);
}
