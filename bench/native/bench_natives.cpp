// SPDX-License-Identifier: Apache-2.0
// Natives of the benchmark (class korvane.zindle.bench.BareJni).
//
// They are the floor the library is measured against: the same work as
// OpaqueMemory's natives written as plainly as JNI allows, C loops timed
// inside one native call, an empty call, and the three ways of throwing from
// native code. The last part counts and times the common initialisation.
#include <errno.h>
#include <jni.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zindle_common.h"

namespace {

jlong toAddress(void *block) { return static_cast<jlong>(reinterpret_cast<uintptr_t>(block)); }

void *toPointer(jlong address) { return reinterpret_cast<void *>(static_cast<uintptr_t>(address)); }

// Keeps the compiler from folding a malloc/free pair or a dead memset away.
inline void keep(void *p) { asm volatile("" : : "r"(p) : "memory"); }

int64_t nowNanos() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// ---- Counting the JNI calls of an initialisation --------------------------
//
// The initialisation gets an environment whose function table counts each
// call and forwards it to the real environment. Every JNI function that the
// common library calls is forwarded; any other would reach the JVM with the
// wrong environment pointer, so the table starts as a copy only for the
// functions listed here.

JNIEnv *realEnv = nullptr;
int lookupCalls = 0;  // FindClass, GetFieldID, GetMethodID, NewGlobalRef
int otherCalls = 0;   // every other JNI call

jclass JNICALL countFindClass(JNIEnv *, const char *name) {
    ++lookupCalls;
    return realEnv->FindClass(name);
}
jobject JNICALL countNewGlobalRef(JNIEnv *, jobject ref) {
    ++lookupCalls;
    return realEnv->NewGlobalRef(ref);
}
jfieldID JNICALL countGetFieldID(JNIEnv *, jclass clazz, const char *name, const char *sig) {
    ++lookupCalls;
    return realEnv->GetFieldID(clazz, name, sig);
}
jmethodID JNICALL countGetMethodID(JNIEnv *, jclass clazz, const char *name, const char *sig) {
    ++lookupCalls;
    return realEnv->GetMethodID(clazz, name, sig);
}
void JNICALL countDeleteLocalRef(JNIEnv *, jobject ref) {
    ++otherCalls;
    realEnv->DeleteLocalRef(ref);
}
jthrowable JNICALL countExceptionOccurred(JNIEnv *) {
    ++otherCalls;
    return realEnv->ExceptionOccurred();
}
jboolean JNICALL countExceptionCheck(JNIEnv *) {
    ++otherCalls;
    return realEnv->ExceptionCheck();
}
void JNICALL countExceptionClear(JNIEnv *) {
    ++otherCalls;
    realEnv->ExceptionClear();
}
jint JNICALL countThrow(JNIEnv *, jthrowable t) {
    ++otherCalls;
    return realEnv->Throw(t);
}
jint JNICALL countThrowNew(JNIEnv *, jclass clazz, const char *message) {
    ++otherCalls;
    return realEnv->ThrowNew(clazz, message);
}
jobject JNICALL countNewObjectV(JNIEnv *, jclass clazz, jmethodID id, va_list args) {
    ++otherCalls;
    return realEnv->NewObjectV(clazz, id, args);
}
jboolean JNICALL countIsSameObject(JNIEnv *, jobject first, jobject second) {
    ++otherCalls;
    return realEnv->IsSameObject(first, second);
}
jboolean JNICALL countIsInstanceOf(JNIEnv *, jobject object, jclass clazz) {
    ++otherCalls;
    return realEnv->IsInstanceOf(object, clazz);
}
void JNICALL countDeleteGlobalRef(JNIEnv *, jobject ref) {
    ++otherCalls;
    realEnv->DeleteGlobalRef(ref);
}
jint JNICALL countPushLocalFrame(JNIEnv *, jint capacity) {
    ++otherCalls;
    return realEnv->PushLocalFrame(capacity);
}
jobject JNICALL countPopLocalFrame(JNIEnv *, jobject result) {
    ++otherCalls;
    return realEnv->PopLocalFrame(result);
}

JNINativeInterface_ countingTable;
JNIEnv countingEnv;

JNIEnv *countingEnvFor(JNIEnv *env) {
    realEnv = env;
    memset(&countingTable, 0, sizeof countingTable);  // an unlisted call crashes at once
    countingTable.FindClass = countFindClass;
    countingTable.NewGlobalRef = countNewGlobalRef;
    countingTable.GetFieldID = countGetFieldID;
    countingTable.GetMethodID = countGetMethodID;
    countingTable.DeleteLocalRef = countDeleteLocalRef;
    countingTable.ExceptionOccurred = countExceptionOccurred;
    countingTable.ExceptionCheck = countExceptionCheck;
    countingTable.ExceptionClear = countExceptionClear;
    countingTable.Throw = countThrow;
    countingTable.ThrowNew = countThrowNew;
    countingTable.NewObjectV = countNewObjectV;
    countingTable.IsSameObject = countIsSameObject;
    countingTable.IsInstanceOf = countIsInstanceOf;
    countingTable.DeleteGlobalRef = countDeleteGlobalRef;
    countingTable.PushLocalFrame = countPushLocalFrame;
    countingTable.PopLocalFrame = countPopLocalFrame;
    countingEnv.functions = &countingTable;
    return &countingEnv;
}

}  // namespace

extern "C" {

// ---- The bare JNI natives --------------------------------------------------

JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_malloc(JNIEnv *, jclass, jint size) {
    return toAddress(malloc(static_cast<size_t>(size)));
}

// The same with the failure check that OpaqueMemory.malloc must make: the
// check needs the result, so malloc is called rather than jumped to.
JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_mallocChecked(JNIEnv *env, jclass, jint size) {
    void *block = malloc(static_cast<size_t>(size));
    if (block == nullptr && size > 0) throw_NativeErrorException(env, errno);
    return toAddress(block);
}

JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_calloc(JNIEnv *, jclass, jint count,
                                                                jint size) {
    return toAddress(calloc(static_cast<size_t>(count), static_cast<size_t>(size)));
}

JNIEXPORT void JNICALL Java_korvane_zindle_bench_BareJni_free(JNIEnv *, jclass, jlong address) {
    free(toPointer(address));
}

JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_memset(JNIEnv *, jclass, jlong address,
                                                                jint value, jint length) {
    return toAddress(memset(toPointer(address), value, static_cast<size_t>(length)));
}

JNIEXPORT void JNICALL Java_korvane_zindle_bench_BareJni_empty(JNIEnv *, jclass) {}

// ---- C loops: the allocator without any JNI call ---------------------------

JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_mallocFreeLoop(JNIEnv *, jclass, jint size,
                                                                        jint count) {
    uintptr_t sum = 0;
    for (jint i = 0; i < count; ++i) {
        void *block = malloc(static_cast<size_t>(size));
        keep(block);
        sum += reinterpret_cast<uintptr_t>(block);
        free(block);
    }
    return static_cast<jlong>(sum);
}

JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_callocFreeLoop(JNIEnv *, jclass, jint count,
                                                                        jint size, jint times) {
    uintptr_t sum = 0;
    for (jint i = 0; i < times; ++i) {
        void *block = calloc(static_cast<size_t>(count), static_cast<size_t>(size));
        keep(block);
        sum += reinterpret_cast<uintptr_t>(block);
        free(block);
    }
    return static_cast<jlong>(sum);
}

JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_memsetLoop(JNIEnv *, jclass, jlong address,
                                                                    jint length, jint count) {
    unsigned char *block = static_cast<unsigned char *>(toPointer(address));
    for (jint i = 0; i < count; ++i) {
        memset(block, i & 0xFF, static_cast<size_t>(length));
        keep(block);
    }
    return length > 0 ? block[0] : 0;
}

// ---- Throwing from native code ---------------------------------------------

// The library's cached helpers.
JNIEXPORT void JNICALL Java_korvane_zindle_bench_BareJni_throwCachedNullPointer(JNIEnv *env, jclass) {
    throw_NullPointerException(env, "bench");
}

JNIEXPORT void JNICALL Java_korvane_zindle_bench_BareJni_throwCachedNativeError(JNIEnv *env, jclass,
                                                                               jint errorNumber) {
    throw_NativeErrorException(env, errorNumber);
}

// What native code without a cache does: find the class on every throw.
JNIEXPORT void JNICALL Java_korvane_zindle_bench_BareJni_throwFindClass(JNIEnv *env, jclass) {
    jclass clazz = env->FindClass("java/lang/NullPointerException");
    if (clazz == nullptr) return;
    env->ThrowNew(clazz, "bench");
    env->DeleteLocalRef(clazz);
}

// The library's uncached helper: a local frame, FindClass and ThrowNew.
JNIEXPORT void JNICALL Java_korvane_zindle_bench_BareJni_throwByName(JNIEnv *env, jclass) {
    throwException(env, "java/lang/NullPointerException", "%s", "bench");
}

// ---- Lookups -----------------------------------------------------------------

// The floor: the lookups of getFieldId without the library.
JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_lookupBare(JNIEnv *env, jclass) {
    jclass clazz = env->FindClass("korvane/zindle/IntRef");
    if (clazz == nullptr) return 0;
    jfieldID id = env->GetFieldID(clazz, "value", "I");
    env->DeleteLocalRef(clazz);
    return id != nullptr;
}

JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_lookupFieldId(JNIEnv *env, jclass) {
    return getFieldId(env, "korvane/zindle/IntRef", "value", "I") != nullptr;
}

JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_lookupGlobalClassRef(JNIEnv *env, jclass) {
    jclass global = getGlobalClassRef(env, "korvane/zindle/IntRef");
    if (global == nullptr) return 0;
    env->DeleteGlobalRef(global);
    return 1;
}

JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_lookupMethodId(JNIEnv *env, jclass clazz) {
    // The class of the native itself: a class reference the caller holds.
    return getMethodIdOfClassRef(env, clazz, "korvane/zindle/bench/BareJni", "<init>", "()V") != nullptr;
}

// The same lookup repeated in a C loop inside one native call: the library's
// own cost beside the JNI call's, without the JNI transitions.
JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_methodIdLoopBare(JNIEnv *env, jclass clazz, jint count) {
    jlong found = 0;
    for (jint i = 0; i < count; ++i) found += env->GetMethodID(clazz, "<init>", "()V") != nullptr;
    return found;
}

JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_methodIdLoop(JNIEnv *env, jclass clazz, jint count) {
    jlong found = 0;
    for (jint i = 0; i < count; ++i) {
        found += getMethodIdOfClassRef(env, clazz, "korvane/zindle/bench/BareJni", "<init>", "()V") != nullptr;
    }
    return found;
}

// ---- The common initialisation ---------------------------------------------

// Runs zindle_common_init once through the counting environment and writes
// {nanoseconds, lookup calls, other JNI calls} into result[0..2].
JNIEXPORT void JNICALL Java_korvane_zindle_bench_BareJni_countedInit(JNIEnv *env, jclass,
                                                                    jlongArray result) {
    lookupCalls = 0;
    otherCalls = 0;
    JNIEnv *counting = countingEnvFor(env);
    const int64_t start = nowNanos();
    zindle_common_init(counting);
    const int64_t elapsed = nowNanos() - start;
    jlong values[3] = {elapsed, lookupCalls, otherCalls};
    env->SetLongArrayRegion(result, 0, 3, values);
}

// Times zindle_common_init on the real environment.
JNIEXPORT jlong JNICALL Java_korvane_zindle_bench_BareJni_timedInit(JNIEnv *env, jclass) {
    const int64_t start = nowNanos();
    zindle_common_init(env);
    return nowNanos() - start;
}

}  // extern "C"
