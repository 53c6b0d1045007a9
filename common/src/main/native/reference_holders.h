// The exported field IDs of the four reference-holder classes.
#ifndef ZINDLE_REFERENCE_HOLDERS_H
#define ZINDLE_REFERENCE_HOLDERS_H

#include <jni.h>

#include "first_failure.h"

namespace zindle {

constexpr int referenceHolderCount = 4;

// Attempts every field ID that is still null; failures are set aside in `failure`.
void resolveReferenceHolderFields(JNIEnv *env, FirstFailure &failure);

}  // namespace zindle

#endif
