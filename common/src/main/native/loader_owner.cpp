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

// Right after a FindClass that failed: true when its error says the class
// is not there (NoClassDefFoundError, or ClassNotFoundException as some JVMs
// raise), now cleared: the caller's class loader cannot see the class.
// Otherwise an error stays pending: the lookup's own (an exception from the
// class's static initialiser, an OutOfMemoryError), or that of this test.
bool classIsInvisible(JNIEnv *env) {
    LocalRef<jthrowable> error(env, env->ExceptionOccurred());
    if (!error) return true;
    env->ExceptionClear();
    const char *const notFoundErrors[] = {"java/lang/NoClassDefFoundError", "java/lang/ClassNotFoundException"};
    for (const char *notFound : notFoundErrors) {
        LocalRef<jclass> type(env, env->FindClass(notFound));
        if (!type) return false;
        if (env->IsInstanceOf(error.get(), type.get())) return true;
    }
    env->Throw(error.get());
    return false;
}

// Sets a record's reference, which this caller published, back to null;
// false when the word holds another by now.
bool takeBack(jclass *word, jclass published) {
    return __atomic_compare_exchange_n(word, &published, nullptr, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

Ownership compareWithOwner(JNIEnv *env, OwnerRecord &record, jclass found) {
    if (env->IsSameObject(found, loadResolved(&record.ref))) return Ownership::Owner;
    throwForeignClassLoader(env, record.className);
    return Ownership::Refused;
}

// The caller cannot see the class the owner is recorded by, which the
// owner's class loader always sees. So it is another class loader if it sees
// any other managed class, and refused; only a caller that sees none of them
// (a thread attached without Java frames) is blind.
Ownership checkUnseen(JNIEnv *env, const OwnerRecord &owner, FirstFailure &failure) {
    for (const OwnerRecord &record : ownerRecords) {
        if (&record == &owner) continue;
        LocalRef<jclass> found(env, env->FindClass(record.className));
        if (found) {
            throwForeignClassLoader(env, record.className, owner.className);
            return Ownership::Refused;
        }
        if (!classIsInvisible(env)) {
            setAsidePending(env, failure);
            return Ownership::Blind;
        }
    }
    return Ownership::Blind;
}

Ownership checkAgainst(JNIEnv *env, OwnerRecord &record, FirstFailure &failure) {
    LocalRef<jclass> found(env, env->FindClass(record.className));
    if (!found) {
        if (classIsInvisible(env)) return checkUnseen(env, record, failure);
        setAsidePending(env, failure);
        return Ownership::Blind;
    }
    return compareWithOwner(env, record, found.get());
}

// No owner yet: the first managed class the caller's class loader finds
// records it, unless another caller publishes first; either way the caller
// is then checked against the owner published. A caller that finds none of
// them, or cannot keep the reference, stays blind, and so cannot publish a
// managed entry without an owner. A class that is there but cannot be had
// (its static initialiser threw, say) is this call's first failure, as a
// failed lookup of it would be: java.lang.ClassNotFoundException with the
// JVM's error as its cause; the walk goes on to the next class.
Ownership claim(JNIEnv *env, FirstFailure &failure) {
    for (OwnerRecord &record : ownerRecords) {
        LocalRef<jclass> found(env, env->FindClass(record.className));
        if (!found) {
            if (!classIsInvisible(env)) {
                LocalRef<jthrowable> error(env, env->ExceptionOccurred());
                env->ExceptionClear();
                throwClassNotFound(env, record.className, error.get());
                setAsidePending(env, failure);
            }
            continue;
        }
        jclass global = static_cast<jclass>(env->NewGlobalRef(found.get()));
        if (global == nullptr) {
            if (!env->ExceptionCheck()) throwClassNotFound(env, record.className, nullptr);
            setAsidePending(env, failure);
            return Ownership::Blind;  // nothing recorded: the next call tries again
        }
        const bool recorded = publishResolved(&record.ref, global) == global;
        if (recorded) {
            pinLibrary();  // a global reference is held: the library must stay
        } else {
            env->DeleteGlobalRef(global);  // another caller recorded this class first
        }
        OwnerRecord *published = publishResolved(&owningRecord, &record);
        if (published == &record) return compareWithOwner(env, record, found.get());
        // Another caller published the owner by another class first. This
        // record is never read again: the reference it holds would only keep
        // its class loader alive.
        if (recorded && takeBack(&record.ref, global)) env->DeleteGlobalRef(global);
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

void throwForeignClassLoader(JNIEnv *env, const char *className, const char *unseenOwnerClass) {
    const char *format = "the zindle natives belong to another class loader (this caller's %s is not theirs%s%s): "
                         "one managed library per process, and its natives serve only the class loader that "
                         "first initialised them";
    if (unseenOwnerClass == nullptr) {
        throwFormatted(env, "java/lang/UnsatisfiedLinkError", format, className, "", "");
    } else {
        throwFormatted(env, "java/lang/UnsatisfiedLinkError", format, className, "; it cannot see their ",
                       unseenOwnerClass);
    }
}

}  // namespace zindle
