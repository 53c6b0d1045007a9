// SPDX-License-Identifier: Apache-2.0
// Lets an initialisation walk go on after a failed lookup: the first failure
// is held aside (and cleared, so that the next lookup is legal JNI), later
// ones are dropped, and the first is raised again when the walk ends.
#ifndef ZINDLE_FIRST_FAILURE_H
#define ZINDLE_FIRST_FAILURE_H

#include <jni.h>

namespace zindle {

struct FirstFailure {
    jthrowable held = nullptr;
};

// Call right after a step that left an exception pending.
inline void setAsidePending(JNIEnv *env, FirstFailure &failure) {
    jthrowable pending = env->ExceptionOccurred();
    env->ExceptionClear();
    if (failure.held == nullptr) {
        failure.held = pending;
    } else if (pending != nullptr) {
        env->DeleteLocalRef(pending);
    }
}

// Leaves the held failure, if any, pending again.
inline void raiseFirstFailure(JNIEnv *env, FirstFailure &failure) {
    if (failure.held != nullptr) {
        env->Throw(failure.held);
        env->DeleteLocalRef(failure.held);
        failure.held = nullptr;
    }
}

}  // namespace zindle

#endif
