// SPDX-License-Identifier: Apache-2.0
// The exported field IDs of the four reference-holder classes.
#ifndef ZINDLE_REFERENCE_HOLDERS_H
#define ZINDLE_REFERENCE_HOLDERS_H

#include <jni.h>

#include "first_failure.h"
#include "loader_owner.h"

namespace zindle {

constexpr int referenceHolderCount = 4;

// Attempts every field ID that is still null; failures are set aside in
// `failure`. A blind caller publishes none, and an owner's caller only IDs
// of the classes recorded (see resolveExceptionCache).
void resolveReferenceHolderFields(JNIEnv *env, FirstFailure &failure, CallerCheck &caller);

}  // namespace zindle

#endif
