// SPDX-License-Identifier: Apache-2.0
// A module as its user writes one: it reads the field IDs by their exported
// names, and tells which words the dynamic linker bound those names to.
#include "zindle_common.h"

extern "C" __attribute__((visibility("default"))) jfieldID *readerBinding(int index) {
    jfieldID *const words[] = {&korvane_zindle_ByteRef_value_ID, &korvane_zindle_ShortRef_value_ID,
                               &korvane_zindle_IntRef_value_ID, &korvane_zindle_LongRef_value_ID};
    return words[index];
}
