// SPDX-License-Identifier: Apache-2.0
// The private cache of exception classes (and the one constructor) that the
// throw helpers use. One table gives the order of resolution, the names and
// the storage.
#ifndef ZINDLE_EXCEPTION_CACHE_H
#define ZINDLE_EXCEPTION_CACHE_H

#include <jni.h>

#include "first_failure.h"
#include "loader_owner.h"

namespace zindle {

// Entries in the order they are resolved.
#define ZINDLE_EXCEPTION_CACHE(CLASS, CONSTRUCTOR)                                   \
    CLASS(NativeErrorExceptionClass, "korvane/zindle/NativeErrorException")          \
    CONSTRUCTOR(NativeErrorException_Init_ID, NativeErrorExceptionClass, "(I)V")     \
    CLASS(NotDefinedExceptionClass, "korvane/zindle/NotDefinedException")            \
    CLASS(ClassNotFoundExceptionClass, "java/lang/ClassNotFoundException")           \
    CLASS(NoSuchFieldExceptionClass, "java/lang/NoSuchFieldException")               \
    CLASS(NoSuchMethodExceptionClass, "java/lang/NoSuchMethodException")             \
    CLASS(NullPointerExceptionClass, "java/lang/NullPointerException")               \
    CLASS(ArrayIndexOutOfBoundsExceptionClass, "java/lang/ArrayIndexOutOfBoundsException")

#define ZINDLE_CACHE_ENUM(name, ...) name,
enum ExceptionCacheEntry { ZINDLE_EXCEPTION_CACHE(ZINDLE_CACHE_ENUM, ZINDLE_CACHE_ENUM) exceptionCacheSize };
#undef ZINDLE_CACHE_ENUM

// Entry words: global class references, or the constructor ID.
extern void *exceptionCache[exceptionCacheSize];

// JNI name of the class an entry belongs to (for the constructor, its class).
const char *exceptionClassName(ExceptionCacheEntry entry);

inline jclass cachedClass(ExceptionCacheEntry entry) {
    return static_cast<jclass>(__atomic_load_n(&exceptionCache[entry], __ATOMIC_ACQUIRE));
}

inline jmethodID cachedMethod(ExceptionCacheEntry entry) {
    return static_cast<jmethodID>(__atomic_load_n(&exceptionCache[entry], __ATOMIC_ACQUIRE));
}

// Attempts every entry that is still null; failures are set aside in
// `failure`. A blind caller publishes no managed class it finds: finding one
// shows its class loader is not the owner's, and that is its failure. An
// owner's caller publishes a managed class only once it is the one recorded
// under its name (acceptManagedClass).
void resolveExceptionCache(JNIEnv *env, FirstFailure &failure, CallerCheck &caller);

}  // namespace zindle

#endif
