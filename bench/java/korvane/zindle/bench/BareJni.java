// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.bench;

/** The benchmark's own natives (bench/native/bench_natives.cpp). */
final class BareJni {
    private BareJni() {}

    // The JNI floor: the same work as OpaqueMemory, written as plainly as JNI allows.
    static native long malloc(int size);

    /** malloc with the failure check that OpaqueMemory.malloc makes. */
    static native long mallocChecked(int size);

    static native long calloc(int count, int size);

    static native void free(long address);

    static native long memset(long address, int value, int length);

    static native void empty();

    // C loops timed inside one native call: the allocator without JNI.
    static native long mallocFreeLoop(int size, int count);

    static native long callocFreeLoop(int count, int size, int times);

    static native long memsetLoop(long address, int length, int count);

    // Throwing from native code.
    static native void throwCachedNullPointer();

    static native void throwCachedNativeError(int errorNumber);

    static native void throwFindClass();

    static native void throwByName();

    // Lookups of korvane.zindle.IntRef and its "value" field (or constructor); each returns 1 when found.
    static native long lookupBare();

    static native long lookupFieldId();

    static native long lookupGlobalClassRef();

    static native long lookupMethodId();

    // The constructor lookup repeated count times in a C loop.
    static native long methodIdLoopBare(int count);

    static native long methodIdLoop(int count);

    // The common initialisation: result gets {nanoseconds, lookup calls, other JNI calls}.
    static native void countedInit(long[] result);

    static native long timedInit();
}
