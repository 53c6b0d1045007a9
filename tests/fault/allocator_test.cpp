// SPDX-License-Identifier: Apache-2.0
// OpaqueMemory.malloc and calloc when the allocator fails: NativeErrorException
// carrying the allocator's errno, whatever state the exception cache is in,
// and every JNI call on that path failed in turn as well.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "allocator_wrap.h"
#include "fault_harness.h"
#include "library_state.h"

extern "C" {
JNIEXPORT jlong JNICALL Java_korvane_zindle_OpaqueMemory_malloc(JNIEnv *, jclass, jint);
JNIEXPORT jlong JNICALL Java_korvane_zindle_OpaqueMemory_calloc(JNIEnv *, jclass, jint, jint);
}

namespace fault {
namespace {

// Error numbers the allocator gives; 0 and a made-up one pass through as well.
constexpr int errorNumbers[] = {ENOMEM, EAGAIN, 0, 4711};

// The cache entry the throw meets null (its lookup failed).
template <int Entry>
void entryNull(Run &run) {
    zindle_common_init(run.env);
    zindle::exceptionCache[Entry] = nullptr;
    if (Entry == zindle::NativeErrorExceptionClass) {
        zindle::exceptionCache[zindle::NativeErrorException_Init_ID] = nullptr;
    }
}

template <int ErrorIndex, bool Calloc>
Report failedAllocation(Run &run) {
    const int before = failedAllocations();
    failNextAllocation(errorNumbers[ErrorIndex]);
    const jlong address = Calloc ? Java_korvane_zindle_OpaqueMemory_calloc(run.env, nullptr, 4, 16)
                                 : Java_korvane_zindle_OpaqueMemory_malloc(run.env, nullptr, 64);
    EXPECT_EQ(address, 0);
    EXPECT_EQ(failedAllocations(), before + 1) << "the native did not reach the wrapped allocator";
    return Report::Exception;
}

template <int ErrorIndex>
void expectNativeError(Run &run) {
    ASSERT_EQ(run.jni.pendingClass(), "korvane/zindle/NativeErrorException");
    EXPECT_TRUE(run.jni.pending()->hasInt);
    EXPECT_EQ(run.jni.pending()->intArgument, errorNumbers[ErrorIndex]);
}

#define ALLOCATION_ROWS(ERROR_INDEX, ERROR_NAME)                                                                 \
    {"malloc_" ERROR_NAME "_fresh", freshLibrary, {}, failedAllocation<ERROR_INDEX, false>, Report::Exception,   \
     expectNativeError<ERROR_INDEX>},                                                                            \
    {"calloc_" ERROR_NAME "_fresh", freshLibrary, {}, failedAllocation<ERROR_INDEX, true>, Report::Exception,    \
     expectNativeError<ERROR_INDEX>},                                                                            \
    {"malloc_" ERROR_NAME "_initialised", initialisedLibrary, {}, failedAllocation<ERROR_INDEX, false>,          \
     Report::Exception, expectNativeError<ERROR_INDEX>},                                                         \
    {"calloc_" ERROR_NAME "_initialised", initialisedLibrary, {}, failedAllocation<ERROR_INDEX, true>,           \
     Report::Exception, expectNativeError<ERROR_INDEX>},                                                         \
    {"malloc_" ERROR_NAME "_classEntryNull", entryNull<zindle::NativeErrorExceptionClass>, {},                   \
     failedAllocation<ERROR_INDEX, false>, Report::Exception, expectNativeError<ERROR_INDEX>},                   \
    {"calloc_" ERROR_NAME "_constructorEntryNull", entryNull<zindle::NativeErrorException_Init_ID>, {},          \
     failedAllocation<ERROR_INDEX, true>, Report::Exception, expectNativeError<ERROR_INDEX>},                    \
    {"malloc_" ERROR_NAME "_otherEntryNull", entryNull<zindle::ClassNotFoundExceptionClass>, {},                 \
     failedAllocation<ERROR_INDEX, false>, Report::Exception, expectNativeError<ERROR_INDEX>}

const EntryPoint allocations[] = {
    ALLOCATION_ROWS(0, "ENOMEM"),
    ALLOCATION_ROWS(1, "EAGAIN"),
    ALLOCATION_ROWS(2, "errno0"),
    ALLOCATION_ROWS(3, "errno4711"),
};

INSTANTIATE_TEST_SUITE_P(OpaqueMemory, FaultPoints, ::testing::ValuesIn(allocations), entryPointName);

// The wrap is in place: an unarmed allocation is a real one.
TEST(AllocatorWrap, PassesThroughUntilArmed) {
    fakejni::FakeJni jni;
    const jlong address = Java_korvane_zindle_OpaqueMemory_malloc(jni.env(), nullptr, 32);
    EXPECT_NE(address, 0);
    free(reinterpret_cast<void *>(static_cast<uintptr_t>(address)));
    EXPECT_EQ(jni.pending(), nullptr);
}

// A name whose converted form is too long for the stack is converted in
// memory from malloc. Without that memory the helper makes no JNI call with
// the name and fails with OutOfMemoryError saying why.
TEST(AllocatorWrap, ALongNameWithoutMemoryForItsConversionIsAnOutOfMemoryError) {
    std::string name = "pkg/";
    for (int i = 0; i < 100; ++i) name += "\xF0\x9D\x94\x98";  // 600 bytes once converted
    const char *n = name.c_str();
    void (*const uses[])(JNIEnv *, const char *) = {
        [](JNIEnv *env, const char *text) { EXPECT_EQ(getGlobalClassRef(env, text), nullptr); },
        [](JNIEnv *env, const char *text) { EXPECT_EQ(getFieldId(env, text, "value", "I"), nullptr); },
        [](JNIEnv *env, const char *text) { EXPECT_EQ(getFieldId(env, "korvane/zindle/IntRef", text, "I"), nullptr); },
        [](JNIEnv *env, const char *text) {
            fakejni::FakeJni &jni = fakejni::FakeJni::of(env);
            jclass held = jni.localClass("korvane/zindle/IntRef");
            EXPECT_EQ(getMethodIdOfClassRef(env, held, "korvane/zindle/IntRef", "<init>", text), nullptr);
            env->DeleteLocalRef(held);
        },
        [](JNIEnv *env, const char *text) { throwException(env, text, "%s", "message"); },
    };
    for (auto use : uses) {
        resetLibraryState();
        fakejni::FakeJni jni;
        initExceptions(jni.env());
        jni.clearCalls();
        const int before = failedAllocations();
        failNextAllocation(ENOMEM);
        use(jni.env(), n);
        EXPECT_EQ(failedAllocations(), before + 1);
        EXPECT_EQ(jni.pendingClass(), "java/lang/OutOfMemoryError");
        EXPECT_EQ(jni.pendingMessage(), "no memory to convert a name of 404 bytes to modified UTF-8");
        for (const std::string &call : jni.calls()) EXPECT_EQ(call.find("pkg/"), std::string::npos) << call;
        EXPECT_EQ(jni.violations(), std::vector<std::string>{});
        EXPECT_EQ(jni.liveLocalRefs(), 0);
    }
}

}  // namespace
}  // namespace fault
