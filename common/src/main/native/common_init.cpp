#include "exception_cache.h"
#include "helpers.h"
#include "loader_owner.h"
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

struct ReferenceHolderField {
    jfieldID *id;
    const char *className;
    const char *signature;
};

const ReferenceHolderField referenceHolderFields[referenceHolderCount] = {
    {&korvane_zindle_ByteRef_value_ID, "korvane/zindle/ByteRef", "B"},
    {&korvane_zindle_ShortRef_value_ID, "korvane/zindle/ShortRef", "S"},
    {&korvane_zindle_IntRef_value_ID, "korvane/zindle/IntRef", "I"},
    {&korvane_zindle_LongRef_value_ID, "korvane/zindle/LongRef", "J"},
};

}  // namespace

void resolveReferenceHolderFields(JNIEnv *env, FirstFailure &failure, Ownership ownership) {
    for (int index = 0; index < referenceHolderCount; ++index) {
        const ReferenceHolderField &field = referenceHolderFields[index];
        if (loadResolved(field.id) != nullptr || skipsManagedEntries(ownership, failure)) continue;
        // The ID of a field is the same whoever looks it up: publishing it
        // after another caller did changes nothing.
        jfieldID id = zindle::getFieldId(env, field.className, "value", field.signature);
        if (id == nullptr) {
            setAsidePending(env, failure);
        } else if (ownership != Ownership::Owner) {
            throwForeignClassLoader(env, field.className);
            setAsidePending(env, failure);
        } else {
            publishResolved(field.id, id);
        }
    }
}

}  // namespace zindle

extern "C" void zindle_common_init(JNIEnv *env) {
    zindle::FirstFailure failure;
    const zindle::Ownership ownership = zindle::checkOwnership(env, failure);
    if (ownership == zindle::Ownership::Refused) return;
    zindle::resolveExceptionCache(env, failure, ownership);
    zindle::resolveReferenceHolderFields(env, failure, ownership);
    zindle::raiseFirstFailure(env, failure);
}
