// SPDX-License-Identifier: Apache-2.0
// The allocator seen by the common library's objects in the fault tests:
// malloc and calloc are linked as __wrap_malloc and __wrap_calloc
// (ld --wrap), which pass to the C library's until a test arms a failure.
#ifndef ZINDLE_TESTS_ALLOCATOR_WRAP_H
#define ZINDLE_TESTS_ALLOCATOR_WRAP_H

namespace fault {

// The next malloc or calloc made by the wrapped objects returns null with
// errno set to errorNumber; the ones after it allocate again.
void failNextAllocation(int errorNumber);
// Allocations that were made to fail so far.
int failedAllocations();

}  // namespace fault

#endif
