/*
 * SPDX-License-Identifier: Apache-2.0
 * zindle common support library: the interface for native modules.
 *
 * Every function takes the calling thread's JNIEnv first. A function that
 * fails returns a null (or neutral) value and leaves exactly one managed
 * exception pending in the calling thread; nothing is logged or printed.
 *
 * Text. Every name and message is a zero-terminated string of UTF-8; text
 * already in JNI's modified UTF-8 (a surrogate pair as two 3-byte sequences,
 * C0 80 for U+0000) is accepted too and keeps its meaning. The library hands
 * the JVM modified UTF-8 that holds the same characters: a 4-byte character
 * becomes its surrogate pair, and each malformed stretch (a stray or missing
 * continuation byte, an overlong form, a byte F5..FF, a lone surrogate)
 * becomes U+FFFD as Java's own UTF-8 decoder makes it, the text around it
 * unchanged. Text that needs no change (ASCII, most UTF-8) is passed as it
 * is, without a copy. On Windows, text in the ANSI code page is not UTF-8:
 * the caller converts it first.
 * - Class, field and method names and signatures are never refused for
 *   their length. One that needs converting is converted on the stack when
 *   the result fits in 255 bytes, otherwise in memory from malloc, freed
 *   before the helper returns; without that memory (or when the converted
 *   length would not fit a size_t) the helper fails with
 *   java.lang.OutOfMemoryError and makes no lookup.
 * - Null text is accepted everywhere. A null message (or a null class name
 *   given to throw_ClassNotFoundException, or a null format given to
 *   throwException) gives the exception a null message, built with its
 *   constructor taking a string, as ThrowNew with a null message would;
 *   a cause is kept. A null class, field or method name or signature fails
 *   the lookup at once, without a JNI call, with the helper's own exception
 *   (ClassNotFoundException with a null message for a null class name); in
 *   a formatted message a null name shows as "(null)". throwException with
 *   a null class name throws java.lang.IllegalArgumentException.
 * - Messages use no heap memory. A message that needs converting is
 *   converted into a 1024-byte stack buffer and cut within 1022 bytes, before
 *   the first character that does not fit whole (a surrogate pair counts as
 *   one character); one that needs no change is passed whole.
 */
#ifndef ZINDLE_COMMON_H
#define ZINDLE_COMMON_H

#include <jni.h>

#if defined(ZINDLE_COMMON_STATIC)
#  define ZINDLE_COMMON_API
#elif defined(_WIN32)
#  if defined(ZINDLE_COMMON_BUILD)
#    define ZINDLE_COMMON_API __declspec(dllexport)
#  else
#    define ZINDLE_COMMON_API __declspec(dllimport)
#  endif
#else
#  define ZINDLE_COMMON_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Start-up ---------------------------------------------------------- */

/*
 * Fills the exception cache and the four reference-holder field IDs below.
 * Call it from a module's JNI_OnLoad. Entries already resolved cost no JNI
 * call; entries that failed before are tried again. Every entry is attempted
 * even after a failure.
 *
 * The entries belong to the class loader that first initialised them, and
 * are filled only from the managed classes it found (NativeErrorException,
 * NotDefinedException, ByteRef, ShortRef, IntRef, LongRef), each recorded
 * when first found. Each call first looks every managed class recorded so
 * far up through its caller's class loader (FindClass, IsSameObject): a
 * caller whose class loader gives another class under any of those names,
 * however its classes are split between it and the owner's (a loader that
 * takes some of them from the owner's and defines others itself), is
 * refused with java.lang.UnsatisfiedLinkError pending and nothing used or
 * filled, so that its module's load fails; so is a caller whose class loader
 * sees managed classes but not the one the owner was recorded by (the
 * owner's always sees it). A recorded class that the caller cannot see is
 * no difference. A caller whose class loader sees no managed class (a thread
 * attached without Java frames) is not refused; it fills no managed entry
 * itself. Two such loaders racing to fill entries from their own classes:
 * one is refused, at the latest when its call returns. While the owner is recorded, a managed class that is
 * there but cannot be had (its static initialiser threw) is the call's
 * first failure: java.lang.ClassNotFoundException naming it, with the JVM's
 * error as the cause. When it returns, either every entry is set, or
 * exactly one exception is pending: the first failure of this call's own
 * walk. That holds whatever other threads are doing, and when a class
 * initialiser run by one of its lookups calls it again on the same thread:
 * it never waits for another caller and never skips an entry another caller
 * is still resolving.
 */
ZINDLE_COMMON_API void zindle_common_init(JNIEnv *env);

/* Resolves the exception cache only; same failure contract and class-loader check as above. */
ZINDLE_COMMON_API void initExceptions(JNIEnv *env);

/* ---- Reference-holder field IDs ---------------------------------------- */

/*
 * The "value" fields of korvane.zindle.ByteRef (B), ShortRef (S), IntRef (I)
 * and LongRef (J). Null until zindle_common_init resolved them; a null ID is
 * unusable. The managed side keeps the classes loaded while the IDs are used.
 * The library writes its own four words, and, when a program holds copies of
 * them (the copy relocations of code built without position-independent
 * code), those copies too; it never writes a global of the same names that
 * another module or the program itself defines, which whoever binds to that
 * one reads instead.
 */
ZINDLE_COMMON_API extern jfieldID korvane_zindle_ByteRef_value_ID;
ZINDLE_COMMON_API extern jfieldID korvane_zindle_ShortRef_value_ID;
ZINDLE_COMMON_API extern jfieldID korvane_zindle_IntRef_value_ID;
ZINDLE_COMMON_API extern jfieldID korvane_zindle_LongRef_value_ID;

/* ---- Lookups ----------------------------------------------------------- */

/*
 * A global reference to the named class (slash form, "java/lang/String").
 * Fails with java.lang.ClassNotFoundException whose message is className.
 * Each lookup's exception carries the JVM's own error, when there was one
 * (NoClassDefFoundError, ExceptionInInitializerError, ...), as its cause.
 */
ZINDLE_COMMON_API jclass getGlobalClassRef(JNIEnv *env, const char *className);

/*
 * The ID of an instance field; no class reference is kept.
 * Fails with java.lang.ClassNotFoundException (message: className) or
 * java.lang.NoSuchFieldException ("Get FieldID of (sig) class.field").
 */
ZINDLE_COMMON_API jfieldID getFieldId(JNIEnv *env, const char *className,
                                      const char *fieldName, const char *fieldSignature);

/*
 * As getFieldId on a class the caller holds; className only names it in the
 * message. A null clazz (a failed getGlobalClassRef's result, say) fails at
 * once and never reaches the JVM: an exception already pending stays pending
 * (ExceptionCheck is the one JNI call then), otherwise
 * java.lang.NullPointerException ("getFieldIdOfClassRef: clazz is null").
 */
ZINDLE_COMMON_API jfieldID getFieldIdOfClassRef(JNIEnv *env, jclass clazz, const char *className,
                                                const char *fieldName, const char *fieldSignature);

/*
 * The ID of an instance method or constructor ("<init>") of clazz.
 * Fails with java.lang.NoSuchMethodException ("Get MethodID of (sig) class.method").
 * A null clazz fails as in getFieldIdOfClassRef ("getMethodIdOfClassRef: clazz is null").
 */
ZINDLE_COMMON_API jmethodID getMethodIdOfClassRef(JNIEnv *env, jclass clazz, const char *className,
                                                  const char *methodName, const char *methodSignature);

/* ---- Throwing -----------------------------------------------------------
 *
 * Each leaves its exception pending. They use the cached classes; before the
 * cache is filled they look the class up by name, and if that lookup fails
 * too, the lookup's own error is what stays pending. Formatted messages are
 * cut to 1022 bytes, never inside a character, then converted to modified
 * UTF-8 and cut again within 1022 bytes if they grew (see Text above).
 */
ZINDLE_COMMON_API void throw_NotDefinedException(JNIEnv *env, const char *message);
ZINDLE_COMMON_API void throw_ClassNotFoundException(JNIEnv *env, const char *className);
ZINDLE_COMMON_API void throw_NoSuchFieldException(JNIEnv *env, const char *className,
                                                  const char *fieldName, const char *fieldSignature);
ZINDLE_COMMON_API void throw_NoSuchMethodException(JNIEnv *env, const char *className,
                                                   const char *methodName, const char *methodSignature);
/* korvane.zindle.NativeErrorException built with errorNumber as its int argument. */
ZINDLE_COMMON_API void throw_NativeErrorException(JNIEnv *env, int errorNumber);
ZINDLE_COMMON_API void throw_NullPointerException(JNIEnv *env, const char *message);
ZINDLE_COMMON_API void throw_ArrayIndexOutOfBoundsException(JNIEnv *env, const char *message);

/*
 * Throws an exception of the named class (looked up on every call, never
 * cached) with a printf-style message. If the class cannot be found, the
 * lookup's own error is what stays pending; if it is no Throwable,
 * java.lang.IllegalArgumentException naming it is thrown instead. No local
 * reference leaks.
 */
ZINDLE_COMMON_API void throwException(JNIEnv *env, const char *className, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif /* ZINDLE_COMMON_H */
