// SPDX-License-Identifier: Apache-2.0
// A module that defines globals of the same names as the common library's
// four field IDs, as a module carrying its own definitions of those names
// (a static build of the helpers linked into it, say) does. It depends on the
// common library, so that, loaded first, it brings the library in behind
// itself in its own lookup scope. The library must not write these: they
// stay null, while the library's own are set for every other module.
#include <jni.h>

#define NAMESAKE __attribute__((visibility("default")))

extern "C" {
NAMESAKE jfieldID korvane_zindle_ByteRef_value_ID = nullptr;
NAMESAKE jfieldID korvane_zindle_ShortRef_value_ID = nullptr;
NAMESAKE jfieldID korvane_zindle_IntRef_value_ID = nullptr;
NAMESAKE jfieldID korvane_zindle_LongRef_value_ID = nullptr;
}

// Which of this module's four hold a value, as CommonProbe.resolvedFieldIds.
extern "C" JNIEXPORT jint JNICALL Java_korvane_zindle_test_NamesakeDataTest_namesakeIds(JNIEnv *, jclass) {
    return (korvane_zindle_ByteRef_value_ID ? 1 : 0) | (korvane_zindle_ShortRef_value_ID ? 2 : 0) |
           (korvane_zindle_IntRef_value_ID ? 4 : 0) | (korvane_zindle_LongRef_value_ID ? 8 : 0);
}
