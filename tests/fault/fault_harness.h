// SPDX-License-Identifier: Apache-2.0
// Systematic fault injection over the fake JNIEnv.
//
// An entry point is first run without failure, and the fallible JNI calls it
// makes are counted. Then it is run once more for each of those calls, with
// that call failing as the JVM fails it (a null or negative result and an
// exception pending; a failed NewGlobalRef once more without an exception, as
// HotSpot leaves it), and once more with that call and every later one
// failing, as under lasting memory exhaustion. After every run:
// - no JNI rule was broken (no call with an exception pending other than
//   those JNI allows, no null or deleted reference passed);
// - no local reference is left and no frame is left pushed;
// - one exception is pending exactly when the entry point reports failure;
// - an exception cache entry or field ID that should have been resolved is
//   null only when its own lookup met the failure, and the next common
//   initialisation sets everything the managed world allows, with no global
//   reference made twice.
#ifndef ZINDLE_TESTS_FAULT_HARNESS_H
#define ZINDLE_TESTS_FAULT_HARNESS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_jni.h"

namespace fault {

// How an entry point reports the outcome of one call.
enum class Report {
    Success,      // nothing pending
    Exception,    // exactly one exception pending
    ErrorResult,  // a failure result (a load hook's JNI_ERR), nothing pending
};

struct Run {
    fakejni::FakeJni &jni;
    JNIEnv *env;
    int globalsHeldElsewhere = 0;  // global references that are not in the exception cache
};

struct EntryPoint {
    const char *name;  // test name: letters, digits and underscores
    // Brings the library to the state the call meets (Run's fake, no fault yet).
    void (*start)(Run &);
    // Classes ("a/b/C") and members ("a/b/C.name:signature") the managed world lacks.
    std::vector<std::string> missing;
    Report (*call)(Run &);
    Report clean;  // what the call reports when nothing fails
    // Extra checks of the run without failure; may be null.
    void (*checkClean)(Run &) = nullptr;
};

// Starting states.
void freshLibrary(Run &);
void initialisedLibrary(Run &);

// Fault points counted per entry point, printed at the end of the program.
void noteFaultPoints(const std::string &entryPoint, int points, int quietGlobalRefPoints);

class FaultPoints : public ::testing::TestWithParam<EntryPoint> {};

std::string entryPointName(const ::testing::TestParamInfo<EntryPoint> &info);

}  // namespace fault

#endif
