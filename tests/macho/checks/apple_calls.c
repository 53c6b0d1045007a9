/*
 * SPDX-License-Identifier: Apache-2.0
 * Natives of korvane.zindle.test.MachOBridgeChecks, built as an arm64 macOS
 * dylib: JNI's variadic functions called as Apple's compiler calls them
 * (the variadic arguments on the stack), and a ...V function given Apple's
 * va_list by a variadic function of the dylib's own, with arguments of
 * every register class and more than the registers would hold. Built with
 * STACK_ARGUMENTS 1 (2), only a native that takes nine integer
 * (floating-point) arguments, one on the stack: the loader must refuse it.
 */
#include <jni.h>
#include <stdarg.h>

#if STACK_ARGUMENTS == 1
JNIEXPORT jlong JNICALL Java_korvane_zindle_test_MachOBridgeChecks_stackIntegers(JNIEnv *env, jclass cls, jint a,
                                                                               jint b, jint c, jint d, jint e,
                                                                               jint f, jint g) {
    (void)env, (void)cls;
    return a + b + c + d + e + f + g;
}
#elif STACK_ARGUMENTS == 2
JNIEXPORT jdouble JNICALL Java_korvane_zindle_test_MachOBridgeChecks_stackFloats(JNIEnv *env, jclass cls, jdouble a,
                                                                               jdouble b, jdouble c, jdouble d,
                                                                               jdouble e, jdouble f, jdouble g,
                                                                               jdouble h, jfloat i) {
    (void)env, (void)cls;
    return a + b + c + d + e + f + g + h + i;
}
#else

static jmethodID method(JNIEnv *env, jclass cls, const char *name, const char *signature, int is_static) {
    return is_static ? (*env)->GetStaticMethodID(env, cls, name, signature)
                     : (*env)->GetMethodID(env, cls, name, signature);
}

JNIEXPORT jobject JNICALL Java_korvane_zindle_test_MachOBridgeChecks_construct(JNIEnv *env, jclass cls, jclass type,
                                                                             jint i, jlong l, jdouble d, jstring s,
                                                                             jfloat f) {
    (void)cls;
    jmethodID init = method(env, type, "<init>", "(IJDLjava/lang/String;F)V", 0);
    return init ? (*env)->NewObject(env, type, init, i, l, d, s, (double)f) : NULL;
}

/* Mixed.sum(int, double, long, float, int, int, int, int, int, double): ten arguments, more than registers hold. */
#define SUM "(IDJFIIIIID)J"

JNIEXPORT jlong JNICALL Java_korvane_zindle_test_MachOBridgeChecks_callInstance(JNIEnv *env, jclass cls,
                                                                              jobject target) {
    (void)cls;
    jmethodID sum = method(env, (*env)->GetObjectClass(env, target), "sum", SUM, 0);
    return sum ? (*env)->CallLongMethod(env, target, sum, 1, 2.5, (jlong)1 << 40, 0.25, 3, 4, 5, 6, 7, 8.5) : 0;
}

JNIEXPORT jdouble JNICALL Java_korvane_zindle_test_MachOBridgeChecks_callNonvirtual(JNIEnv *env, jclass cls,
                                                                                  jobject target, jclass base) {
    (void)cls;
    jmethodID scale = method(env, base, "scale", "(DI)D", 0);
    return scale ? (*env)->CallNonvirtualDoubleMethod(env, target, base, scale, 1.5, 4) : 0;
}

JNIEXPORT jobject JNICALL Java_korvane_zindle_test_MachOBridgeChecks_callStatic(JNIEnv *env, jclass cls,
                                                                              jclass type, jstring text) {
    (void)cls;
    jmethodID join = method(env, type, "join", "(Ljava/lang/String;IZ)Ljava/lang/String;", 1);
    return join ? (*env)->CallStaticObjectMethod(env, type, join, text, 42, (int)JNI_TRUE) : NULL;
}

JNIEXPORT jboolean JNICALL Java_korvane_zindle_test_MachOBridgeChecks_callBoolean(JNIEnv *env, jclass cls,
                                                                                jobject target, jint value) {
    (void)cls;
    jmethodID positive = method(env, (*env)->GetObjectClass(env, target), "isPositive", "(I)Z", 0);
    return positive ? (*env)->CallBooleanMethod(env, target, positive, value) : JNI_FALSE;
}

static jlong call_with_va_list(JNIEnv *env, jobject target, jmethodID sum, ...) {
    va_list args;
    va_start(args, sum);
    const jlong result = (*env)->CallLongMethodV(env, target, sum, args);
    va_end(args);
    return result;
}

JNIEXPORT jlong JNICALL Java_korvane_zindle_test_MachOBridgeChecks_callWithVaList(JNIEnv *env, jclass cls,
                                                                                jobject target) {
    (void)cls;
    jmethodID sum = method(env, (*env)->GetObjectClass(env, target), "sum", SUM, 0);
    return sum ? call_with_va_list(env, target, sum, 1, 2.5, (jlong)1 << 40, 0.25, 3, 4, 5, 6, 7, 8.5) : 0;
}
#endif
