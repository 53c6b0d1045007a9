// SPDX-License-Identifier: Apache-2.0
// Natives of korvane.zindle.OpaqueMemory: raw native memory carried as a jlong.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "helpers.h"
#include "zindle_common.h"

namespace {

// jint amounts widen with their sign, so a negative one becomes a request
// the allocator refuses.
size_t widen(jint amount) { return static_cast<size_t>(static_cast<ptrdiff_t>(amount)); }

jlong toAddress(void *block) { return static_cast<jlong>(reinterpret_cast<uintptr_t>(block)); }

void *toPointer(jlong address) { return reinterpret_cast<void *>(static_cast<uintptr_t>(address)); }

// Where a pointer is narrower than a jlong (32-bit targets), an address with
// bits above the pointer's width came from no allocation: cut to its low
// half, it would point into some other block.
bool fitsPointer(jlong address) {
    if constexpr (sizeof(uintptr_t) < sizeof(jlong)) {
        return static_cast<unsigned long long>(address) <= UINTPTR_MAX;
    } else {
        return true;
    }
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_korvane_zindle_OpaqueMemory_ENOMEM(JNIEnv *, jclass) { return ENOMEM; }

JNIEXPORT jlong JNICALL Java_korvane_zindle_OpaqueMemory_malloc(JNIEnv *env, jclass, jint size) {
    void *block = malloc(widen(size));
    if (block == nullptr && size > 0) zindle::throwNativeError(env, errno);
    return toAddress(block);
}

JNIEXPORT jlong JNICALL Java_korvane_zindle_OpaqueMemory_calloc(JNIEnv *env, jclass, jint count,
                                                                jint size) {
    void *block = calloc(widen(count), widen(size));
    if (block == nullptr && size > 0 && count > 0) zindle::throwNativeError(env, errno);
    return toAddress(block);
}

// An address that no pointer can carry is not freed: it names no block.
JNIEXPORT void JNICALL Java_korvane_zindle_OpaqueMemory_free(JNIEnv *, jclass, jlong address) {
    if (fitsPointer(address)) free(toPointer(address));
}

// A negative length, a positive one at address 0, or an address no pointer
// can carry would write outside any block: nothing is written and the call
// fails instead. Length 0 touches nothing, not even a null address.
JNIEXPORT jlong JNICALL Java_korvane_zindle_OpaqueMemory_memset(JNIEnv *env, jclass, jlong address,
                                                                jint value, jint length) {
    if (length > 0 && address != 0 && fitsPointer(address)) {
        return toAddress(memset(toPointer(address), value & 0xFF, widen(length)));
    }
    if (length < 0) {
        zindle::throwFormatted(env, "java/lang/IllegalArgumentException", "memset length is negative: %d",
                               static_cast<int>(length));
        return 0;
    }
    if (!fitsPointer(address)) {
        zindle::throwFormatted(env, "java/lang/IllegalArgumentException",
                               "memset address 0x%llx does not fit a pointer",
                               static_cast<unsigned long long>(address));
        return 0;
    }
    if (length > 0) {
        zindle::throwNullPointer(env, "memset of address 0");
        return 0;
    }
    return address;
}

}  // extern "C"
