// SPDX-License-Identifier: Apache-2.0
#include "allocator_wrap.h"

#include <errno.h>
#include <stddef.h>

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t count, size_t size);

namespace fault {
namespace {

// One thread arms and allocates; no other thread runs in these tests.
bool armed = false;
int armedErrorNumber = 0;
int failures = 0;

bool failsNow() {
    if (!armed) return false;
    armed = false;
    ++failures;
    errno = armedErrorNumber;
    return true;
}

}  // namespace

void failNextAllocation(int errorNumber) {
    armed = true;
    armedErrorNumber = errorNumber;
}

int failedAllocations() { return failures; }

}  // namespace fault

extern "C" void *__wrap_malloc(size_t size) { return fault::failsNow() ? nullptr : __real_malloc(size); }

extern "C" void *__wrap_calloc(size_t count, size_t size) {
    return fault::failsNow() ? nullptr : __real_calloc(count, size);
}
