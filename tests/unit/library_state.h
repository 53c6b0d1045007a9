// SPDX-License-Identifier: Apache-2.0
// Puts the common library's process-wide state back to how a fresh load has it.
#ifndef ZINDLE_TESTS_LIBRARY_STATE_H
#define ZINDLE_TESTS_LIBRARY_STATE_H

#include <string.h>

#include "exception_cache.h"
#include "loader_owner.h"
#include "reference_holders.h"
#include "zindle_common.h"

inline void resetLibraryState() {
    memset(zindle::exceptionCache, 0, sizeof zindle::exceptionCache);
    korvane_zindle_ByteRef_value_ID = nullptr;
    korvane_zindle_ShortRef_value_ID = nullptr;
    korvane_zindle_IntRef_value_ID = nullptr;
    korvane_zindle_LongRef_value_ID = nullptr;
    for (zindle::OwnerRecord &record : zindle::ownerRecords) record.ref = nullptr;
    zindle::owningRecord = nullptr;
}

inline jfieldID *referenceHolderIds[] = {&korvane_zindle_ByteRef_value_ID, &korvane_zindle_ShortRef_value_ID,
                                        &korvane_zindle_IntRef_value_ID, &korvane_zindle_LongRef_value_ID};

#endif
