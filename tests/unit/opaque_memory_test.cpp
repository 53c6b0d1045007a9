// SPDX-License-Identifier: Apache-2.0
// OpaqueMemory natives, called as the JVM calls them.
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "fake_jni_test.h"

extern "C" {
JNIEXPORT jint JNICALL Java_korvane_zindle_OpaqueMemory_ENOMEM(JNIEnv *, jclass);
JNIEXPORT jlong JNICALL Java_korvane_zindle_OpaqueMemory_malloc(JNIEnv *, jclass, jint);
JNIEXPORT jlong JNICALL Java_korvane_zindle_OpaqueMemory_calloc(JNIEnv *, jclass, jint, jint);
JNIEXPORT void JNICALL Java_korvane_zindle_OpaqueMemory_free(JNIEnv *, jclass, jlong);
JNIEXPORT jlong JNICALL Java_korvane_zindle_OpaqueMemory_memset(JNIEnv *, jclass, jlong, jint, jint);
}

namespace {

unsigned char *bytes(jlong address) { return reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(address)); }

class OpaqueMemory : public FakeJniTest {
protected:
    void SetUp() override {
        FakeJniTest::SetUp();
        zindle_common_init(env);
        ASSERT_EQ(jni.pending(), nullptr);
        jni.clearCalls();
    }
    jlong malloc(jint size) { return Java_korvane_zindle_OpaqueMemory_malloc(env, nullptr, size); }
    jlong calloc(jint count, jint size) { return Java_korvane_zindle_OpaqueMemory_calloc(env, nullptr, count, size); }
    void free(jlong address) { Java_korvane_zindle_OpaqueMemory_free(env, nullptr, address); }
    jlong memset(jlong address, jint value, jint length) {
        return Java_korvane_zindle_OpaqueMemory_memset(env, nullptr, address, value, length);
    }
};

TEST_F(OpaqueMemory, EnomemIs12) { EXPECT_EQ(Java_korvane_zindle_OpaqueMemory_ENOMEM(env, nullptr), 12); }

TEST_F(OpaqueMemory, AllocatesFillsAndFrees) {
    jlong block = malloc(64);
    ASSERT_NE(block, 0);
    EXPECT_EQ(memset(block, 0x1FF, 64), block);  // only the low 8 bits fill
    for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes(block)[i], 0xFF);
    free(block);

    jlong zeroed = calloc(16, 8);
    ASSERT_NE(zeroed, 0);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(bytes(zeroed)[i], 0);
    free(zeroed);
    free(0);
    EXPECT_EQ(jni.calls(), std::vector<std::string>{});
}

struct Request {
    jint count;  // calloc's element count; 0 in the malloc rows
    jint size;
};

class ZeroOrNegativeRequests : public OpaqueMemory, public ::testing::WithParamInterface<Request> {};

TEST_P(ZeroOrNegativeRequests, NeverRaise) {
    const Request r = GetParam();
    jlong block = r.count == 0 && r.size <= 0 ? malloc(r.size) : calloc(r.count, r.size);
    if (r.count == 0 && r.size < 0) EXPECT_EQ(block, 0);
    free(block);
    EXPECT_EQ(jni.pending(), nullptr);
    EXPECT_EQ(jni.calls(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Requests, ZeroOrNegativeRequests,
                         ::testing::Values(Request{0, 0}, Request{0, -1}, Request{0, INT_MIN}, Request{5, 0},
                                           Request{0, 5}, Request{-1, 8}, Request{8, -1}, Request{-1, -1}));

TEST_F(OpaqueMemory, FailedAllocationRaisesNativeErrorWithErrno) {
    // The error number is the one the platform's calloc leaves for this
    // request: ENOMEM from glibc and Windows' C runtime, while wine's calloc
    // leaves errno as it was. A marker shows errno is read right after the call.
    const int marker = EINTR;
    volatile size_t huge = INT_MAX;  // too much on every platform, hidden from the compiler
    errno = marker;
    void *direct = ::calloc(huge, huge);
    const int platformError = errno;
    ::free(direct);
    ASSERT_EQ(direct, nullptr);
    errno = marker;
    EXPECT_EQ(calloc(INT_MAX, INT_MAX), 0);
    ASSERT_EQ(jni.pendingClass(), "korvane/zindle/NativeErrorException");
    EXPECT_EQ(jni.pending()->intArgument, platformError);
}

TEST_F(OpaqueMemory, MemsetOfNothingTouchesNothing) {
    unsigned char block[4] = {1, 2, 3, 4};
    const jlong address = static_cast<jlong>(reinterpret_cast<uintptr_t>(block));
    EXPECT_EQ(memset(address, 0, 0), address);
    EXPECT_EQ(memset(0, 0, 0), 0);
    EXPECT_EQ(block[0] + block[3], 5);
    EXPECT_EQ(jni.pending(), nullptr);
}

TEST_F(OpaqueMemory, MemsetOutsideABlockWritesNothingAndRaises) {
    unsigned char block[4] = {1, 2, 3, 4};
    const jlong address = static_cast<jlong>(reinterpret_cast<uintptr_t>(block));
    EXPECT_EQ(memset(address, 0, -1), 0);
    EXPECT_EQ(jni.pendingClass(), "java/lang/IllegalArgumentException");
    EXPECT_EQ(jni.pendingMessage(), "memset length is negative: -1");
    EXPECT_EQ(block[0] + block[3], 5);
    jni.clearPending();

    EXPECT_EQ(memset(0, 0, 16), 0);
    EXPECT_EQ(jni.pendingClass(), "java/lang/NullPointerException");
    EXPECT_EQ(jni.pendingMessage(), "memset of address 0");
}

}  // namespace

namespace {

// Where pointers are 32 bits wide, an address with bits above them names no
// block: cut to its low half it would name a live one (or address 0).
TEST_F(OpaqueMemory, AddressesWiderThanAPointerAreRefused) {
    if (sizeof(void *) >= sizeof(jlong)) GTEST_SKIP() << "pointers carry every jlong here";
    const jlong block = Java_korvane_zindle_OpaqueMemory_malloc(env, nullptr, 8);
    ASSERT_NE(block, 0);
    ::memset(bytes(block), 0x5A, 8);
    const jlong above = static_cast<jlong>(1) << 32;
    for (jlong address : {block | above, above}) {
        EXPECT_EQ(Java_korvane_zindle_OpaqueMemory_memset(env, nullptr, address, 0, 8), 0);
        EXPECT_EQ(jni.pendingClass(), "java/lang/IllegalArgumentException");
        jni.clearPending();
    }
    Java_korvane_zindle_OpaqueMemory_free(env, nullptr, block | above);  // frees nothing
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes(block)[i], 0x5A) << i;
    Java_korvane_zindle_OpaqueMemory_free(env, nullptr, block);
}

}  // namespace
