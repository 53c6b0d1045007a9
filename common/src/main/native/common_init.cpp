// SPDX-License-Identifier: Apache-2.0
#include "exception_cache.h"
#include "exported_data.h"
#include "helpers.h"
#include "loader_owner.h"
#include "local_ref.h"
#include "reference_holders.h"
#include "resolve_once.h"
#include "zindle_common.h"

extern "C" {
jfieldID korvane_zindle_ByteRef_value_ID = nullptr;
jfieldID korvane_zindle_ShortRef_value_ID = nullptr;
jfieldID korvane_zindle_IntRef_value_ID = nullptr;
jfieldID korvane_zindle_LongRef_value_ID = nullptr;
}

namespace zindle {

namespace {

// The library's own names for the four words (exported_data.h).
ZINDLE_OWN_NAME(jfieldID, byteRefValueId, korvane_zindle_ByteRef_value_ID);
ZINDLE_OWN_NAME(jfieldID, shortRefValueId, korvane_zindle_ShortRef_value_ID);
ZINDLE_OWN_NAME(jfieldID, intRefValueId, korvane_zindle_IntRef_value_ID);
ZINDLE_OWN_NAME(jfieldID, longRefValueId, korvane_zindle_LongRef_value_ID);

struct ReferenceHolderField {
    jfieldID *id;  // the library's own storage
    // The word the dynamic linker bound the exported name to, taken in code
    // (through the GOT) when a value is published.
    jfieldID *(*bound)();
    const char *exportedName;
    const char *className;
    const char *signature;
};

const ReferenceHolderField referenceHolderFields[referenceHolderCount] = {
    {&byteRefValueId, [] { return &korvane_zindle_ByteRef_value_ID; }, "korvane_zindle_ByteRef_value_ID",
     "korvane/zindle/ByteRef", "B"},
    {&shortRefValueId, [] { return &korvane_zindle_ShortRef_value_ID; }, "korvane_zindle_ShortRef_value_ID",
     "korvane/zindle/ShortRef", "S"},
    {&intRefValueId, [] { return &korvane_zindle_IntRef_value_ID; }, "korvane_zindle_IntRef_value_ID",
     "korvane/zindle/IntRef", "I"},
    {&longRefValueId, [] { return &korvane_zindle_LongRef_value_ID; }, "korvane_zindle_LongRef_value_ID",
     "korvane/zindle/LongRef", "J"},
};

}  // namespace

void resolveReferenceHolderFields(JNIEnv *env, FirstFailure &failure, CallerCheck &caller) {
    for (int index = 0; index < referenceHolderCount; ++index) {
        const ReferenceHolderField &field = referenceHolderFields[index];
        if (loadResolved(field.id) != nullptr || skipsManagedEntries(caller, failure)) continue;
        LocalRef<jclass> found(env, zindle::findLocalClass(env, field.className));
        // The ID of a field is the same whoever looks it up in the recorded
        // class: publishing it after another caller did changes nothing.
        jfieldID id = nullptr;
        if (found && acceptManagedClass(env, field.className, found.get(), caller)) {
            id = zindle::getFieldIdOfClassRef(env, found.get(), field.className, "value", field.signature);
        }
        if (id == nullptr) {
            setAsidePending(env, failure);
        } else {
            publishExported(field.id, field.bound(), field.exportedName, id);
        }
    }
}

}  // namespace zindle

extern "C" void zindle_common_init(JNIEnv *env) {
    zindle::FirstFailure failure;
    zindle::CallerCheck caller = zindle::checkOwnership(env, failure);
    if (caller.ownership == zindle::Ownership::Refused) return;
    zindle::resolveExceptionCache(env, failure, caller);
    zindle::resolveReferenceHolderFields(env, failure, caller);
    zindle::confirmOwnership(env, caller, failure);
    zindle::raiseFirstFailure(env, failure);
}
