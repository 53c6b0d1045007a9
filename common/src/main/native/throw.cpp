// SPDX-License-Identifier: Apache-2.0
#include <stdarg.h>
#include <string.h>

#include "exception_cache.h"
#include "helpers.h"
#include "jni_name.h"
#include "local_ref.h"
#include "message.h"

namespace zindle {

namespace {

// Builds clazz(text) through its constructor taking one string.
jthrowable newWithMessage(JNIEnv *env, jclass clazz, jstring text) {
    jmethodID plain = env->GetMethodID(clazz, "<init>", "(Ljava/lang/String;)V");
    if (plain == nullptr) return nullptr;
    return static_cast<jthrowable>(env->NewObject(clazz, plain, text));
}

// Builds clazz(message, cause), or clazz(message) with initCause(cause)
// where the class has no such constructor; a null message is passed as a
// null string. Null, with an exception pending, when the exception cannot be
// built; a cause that cannot be attached (one the exception already has,
// say) leaves the exception as it is.
jthrowable newWithCause(JNIEnv *env, jclass clazz, const char *message, jthrowable cause) {
    LocalRef<jstring> text(env, message != nullptr ? env->NewStringUTF(message) : nullptr);
    if (message != nullptr && !text) return nullptr;
    jmethodID withCause = env->GetMethodID(clazz, "<init>", "(Ljava/lang/String;Ljava/lang/Throwable;)V");
    if (withCause != nullptr) {
        return static_cast<jthrowable>(env->NewObject(clazz, withCause, text.get(), cause));
    }
    env->ExceptionClear();  // NoSuchMethodError: no such constructor
    jthrowable built = newWithMessage(env, clazz, text.get());
    if (built == nullptr) return nullptr;
    jmethodID initCause = env->GetMethodID(clazz, "initCause", "(Ljava/lang/Throwable;)Ljava/lang/Throwable;");
    if (initCause != nullptr) {
        jobject self = env->CallObjectMethod(built, initCause, cause);
        if (!env->ExceptionCheck()) env->DeleteLocalRef(self);
    }
    env->ExceptionClear();
    return built;
}

// ThrowNew on clazz, with the cause attached when there is one. If the
// exception with its cause cannot be built, it is thrown without it. Every
// message reaches the JVM through here, in modified UTF-8. A null message
// gives the exception a null message, through the constructor taking a
// string: ThrowNew would call one without arguments, which the managed
// exception classes need not have. If that cannot be built, the error of
// building it is what stays pending.
void throwNew(JNIEnv *env, jclass clazz, const char *text, jthrowable cause) {
    MessageBuffer converted;
    const char *message = jniMessage(text, converted);
    if (cause != nullptr) {
        LocalRef<jthrowable> built(env, newWithCause(env, clazz, message, cause));
        if (built && env->Throw(built.get()) == 0) return;
        env->ExceptionClear();
    }
    if (message != nullptr) {
        env->ThrowNew(clazz, message);
        return;
    }
    LocalRef<jthrowable> built(env, newWithMessage(env, clazz, nullptr));
    if (built) env->Throw(built.get());
}

// ThrowNew on the cached class. Before the cache holds it (initialisation not
// run, or its lookup failed) the class is found by name; when that fails too,
// FindClass's own error is what stays pending.
void throwWithCachedClass(JNIEnv *env, ExceptionCacheEntry entry, const char *message,
                          jthrowable cause = nullptr) {
    jclass cached = cachedClass(entry);
    if (cached != nullptr) {
        throwNew(env, cached, message, cause);
        return;
    }
    LocalRef<jclass> found(env, env->FindClass(exceptionClassName(entry)));
    if (found) throwNew(env, found.get(), message, cause);
}

void throwMemberNotFound(JNIEnv *env, ExceptionCacheEntry entry, const char *format, const char *className,
                         const char *memberName, const char *signature, jthrowable cause) {
    MessageBuffer message;
    formatMessage(message, format, shownText(signature), shownText(className), shownText(memberName));
    throwWithCachedClass(env, entry, message, cause);
}

// Builds the NativeErrorException and throws it; a null constructor is looked
// up first. A failed lookup or NewObject (OutOfMemoryError) leaves its own
// error pending and nothing else is thrown.
void throwNativeErrorOf(JNIEnv *env, jclass clazz, jmethodID constructor, int errorNumber) {
    if (constructor == nullptr) {
        constructor = env->GetMethodID(clazz, "<init>", "(I)V");
        if (constructor == nullptr) return;
    }
    LocalRef<jthrowable> error(
        env, static_cast<jthrowable>(env->NewObject(clazz, constructor, static_cast<jint>(errorNumber))));
    if (error) env->Throw(error.get());
}

// True when clazz is a Throwable. ThrowNew with any other class crashes the
// JVM. A failed lookup of Throwable leaves its error pending (false).
bool isThrowable(JNIEnv *env, jclass clazz) {
    jclass throwable = env->FindClass("java/lang/Throwable");
    return throwable != nullptr && env->IsAssignableFrom(clazz, throwable);
}

}  // namespace

void throwNotDefined(JNIEnv *env, const char *message) {
    throwWithCachedClass(env, NotDefinedExceptionClass, message);
}

void throwClassNotFound(JNIEnv *env, const char *className, jthrowable cause) {
    throwWithCachedClass(env, ClassNotFoundExceptionClass, className, cause);
}

void throwNullPointer(JNIEnv *env, const char *message) {
    throwWithCachedClass(env, NullPointerExceptionClass, message);
}

void throwArrayIndexOutOfBounds(JNIEnv *env, const char *message) {
    throwWithCachedClass(env, ArrayIndexOutOfBoundsExceptionClass, message);
}

void throwNoSuchField(JNIEnv *env, const char *className, const char *fieldName, const char *fieldSignature,
                      jthrowable cause) {
    throwMemberNotFound(env, NoSuchFieldExceptionClass, "Get FieldID of (%s) %s.%s", className, fieldName,
                        fieldSignature, cause);
}

void throwNoSuchMethod(JNIEnv *env, const char *className, const char *methodName, const char *methodSignature,
                       jthrowable cause) {
    throwMemberNotFound(env, NoSuchMethodExceptionClass, "Get MethodID of (%s) %s.%s", className, methodName,
                        methodSignature, cause);
}

void throwNativeError(JNIEnv *env, int errorNumber) {
    jclass cached = cachedClass(NativeErrorExceptionClass);
    if (cached != nullptr) {
        throwNativeErrorOf(env, cached, cachedMethod(NativeErrorException_Init_ID), errorNumber);
        return;
    }
    LocalRef<jclass> found(env, env->FindClass(exceptionClassName(NativeErrorExceptionClass)));
    if (found) throwNativeErrorOf(env, found.get(), nullptr, errorNumber);
}

void throwNoMemoryForName(JNIEnv *env, const char *name) {
    throwFormatted(env, "java/lang/OutOfMemoryError", "no memory to convert a name of %lu bytes to modified UTF-8",
                   static_cast<unsigned long>(strlen(name)));
}

void throwFormattedV(JNIEnv *env, const char *className, const char *format, va_list args) {
    if (className == nullptr) {
        throwFormatted(env, "java/lang/IllegalArgumentException", "throwException: the class name is null");
        return;
    }
    // A null format gives the exception a null message, as a null message
    // does in the other throw helpers.
    MessageBuffer message;
    if (format != nullptr) formatMessageV(message, format, args);

    const JniName name(className);
    if (!name.ready(env)) return;
    // The frame releases the class references on every path. If it cannot be
    // pushed, its OutOfMemoryError is what stays pending.
    if (env->PushLocalFrame(10) < 0) return;
    jclass clazz = env->FindClass(name.get());
    if (clazz != nullptr) {
        if (isThrowable(env, clazz)) {
            throwNew(env, clazz, format != nullptr ? message : nullptr, nullptr);
        } else if (!env->ExceptionCheck()) {
            throwFormatted(env, "java/lang/IllegalArgumentException", "throwException: %s is not a Throwable",
                           className);
        }
    }
    env->PopLocalFrame(nullptr);
}

void throwFormatted(JNIEnv *env, const char *className, const char *format, ...) {
    va_list args;
    va_start(args, format);
    throwFormattedV(env, className, format, args);
    va_end(args);
}

}  // namespace zindle
