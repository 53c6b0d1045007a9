#include "loader_owner.h"

#include "helpers.h"
#include "library_pin.h"
#include "local_ref.h"
#include "resolve_once.h"

namespace zindle {

// In the order an owner is looked for: the first of them that a caller's
// class loader finds records it.
OwnerRecord ownerRecords[ownerRecordCount] = {
    {"korvane/zindle/NativeErrorException", nullptr}, {"korvane/zindle/NotDefinedException", nullptr},
    {"korvane/zindle/ByteRef", nullptr},              {"korvane/zindle/ShortRef", nullptr},
    {"korvane/zindle/IntRef", nullptr},               {"korvane/zindle/LongRef", nullptr},
};
OwnerRecord *owningRecord;

namespace {

// Right after a FindClass that failed: true when its error is
// NoClassDefFoundError (now cleared), that is, the caller's class loader
// cannot see the class. Otherwise an error stays pending: the lookup's own,
// or that of this test.
bool classIsInvisible(JNIEnv *env) {
    LocalRef<jthrowable> error(env, env->ExceptionOccurred());
    if (!error) return true;
    env->ExceptionClear();
    LocalRef<jclass> noClassDef(env, env->FindClass("java/lang/NoClassDefFoundError"));
    if (!noClassDef) return false;
    if (env->IsInstanceOf(error.get(), noClassDef.get())) return true;
    env->Throw(error.get());
    return false;
}

Ownership compareWithOwner(JNIEnv *env, OwnerRecord &record, jclass found) {
    if (env->IsSameObject(found, loadResolved(&record.ref))) return Ownership::Owner;
    throwForeignClassLoader(env, record.className);
    return Ownership::Refused;
}

Ownership checkAgainst(JNIEnv *env, OwnerRecord &record, FirstFailure &failure) {
    LocalRef<jclass> found(env, env->FindClass(record.className));
    if (!found) {
        if (!classIsInvisible(env)) setAsidePending(env, failure);
        return Ownership::Blind;
    }
    return compareWithOwner(env, record, found.get());
}

// No owner yet: the first managed class the caller's class loader finds
// records it, unless another caller publishes first; either way the caller
// is then checked against the owner published. A caller that finds none of
// them, or cannot keep the reference, stays blind, and so cannot publish a
// managed entry without an owner.
Ownership claim(JNIEnv *env, FirstFailure &failure) {
    for (OwnerRecord &record : ownerRecords) {
        LocalRef<jclass> found(env, env->FindClass(record.className));
        if (!found) {
            env->ExceptionClear();
            continue;
        }
        jclass global = static_cast<jclass>(env->NewGlobalRef(found.get()));
        if (global == nullptr) {
            if (!env->ExceptionCheck()) throwClassNotFound(env, record.className, nullptr);
            setAsidePending(env, failure);
            return Ownership::Blind;  // nothing recorded: the next call tries again
        }
        if (publishResolved(&record.ref, global) == global) {
            pinLibrary();  // a global reference is held: the library must stay
        } else {
            env->DeleteGlobalRef(global);  // another caller recorded this class first
        }
        OwnerRecord *published = publishResolved(&owningRecord, &record);
        if (published == &record) return compareWithOwner(env, record, found.get());
        return checkAgainst(env, *published, failure);
    }
    return Ownership::Blind;
}

}  // namespace

Ownership checkOwnership(JNIEnv *env, FirstFailure &failure) {
    OwnerRecord *recorded = loadResolved(&owningRecord);
    return recorded != nullptr ? checkAgainst(env, *recorded, failure) : claim(env, failure);
}

bool isManagedClass(const char *className) {
    const char *prefix = "korvane/";
    while (*prefix != '\0' && *className == *prefix) {
        ++className;
        ++prefix;
    }
    return *prefix == '\0';
}

void throwForeignClassLoader(JNIEnv *env, const char *className) {
    throwFormatted(env, "java/lang/UnsatisfiedLinkError",
                   "the zindle natives belong to another class loader (this caller's %s is not theirs): one "
                   "managed library per process, and its natives serve only the class loader that first "
                   "initialised them",
                   className);
}

}  // namespace zindle
