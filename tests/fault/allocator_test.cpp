// OpaqueMemory.malloc and calloc when the allocator fails: NativeErrorException
// carrying the allocator's errno, whatever state the exception cache is in,
// and every JNI call on that path failed in turn as well.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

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

}  // namespace
}  // namespace fault
