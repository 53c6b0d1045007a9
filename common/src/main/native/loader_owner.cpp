// SPDX-License-Identifier: Apache-2.0
#include "loader_owner.h"

#include "helpers.h"
#include "library_pin.h"
#include "local_ref.h"
#include "resolve_once.h"

namespace zindle {

// In the order an owner is looked for: the first of them that a caller's
// class loader finds chooses the owning record. The walk fills the entries
// in the same order.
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

unsigned bitOf(const OwnerRecord &record) { return 1u << (&record - ownerRecords); }

bool sameName(const char *left, const char *right) {
    while (*left != '\0' && *left == *right) {
        ++left;
        ++right;
    }
    return *left == *right;
}

OwnerRecord *recordOf(const char *className) {
    for (OwnerRecord &record : ownerRecords) {
        if (sameName(record.className, className)) return &record;
    }
    return nullptr;
}

enum class Match { Same, Different, Failed };

// Records `found` unless a class is recorded under its name already, then
// compares it with the one recorded. Failed: the record's global reference
// could not be made; its error is pending, and nothing is recorded.
Match recordOrCompare(JNIEnv *env, OwnerRecord &record, jclass found) {
    jclass recorded = loadResolved(&record.ref);
    if (recorded == nullptr) {
        jclass global = static_cast<jclass>(env->NewGlobalRef(found));
        if (global == nullptr) {
            if (!env->ExceptionCheck()) throwClassNotFound(env, record.className, nullptr);
            return Match::Failed;
        }
        recorded = publishResolved(&record.ref, global);
        if (recorded == global) {
            pinLibrary();  // a global reference is held: the library must stay
            return Match::Same;
        }
        env->DeleteGlobalRef(global);  // another caller recorded this class first
    }
    return env->IsSameObject(found, recorded) ? Match::Same : Match::Different;
}

// The caller found the owning class: its class loader is the owner's when
// that class is the one recorded there, or when it records it now.
CallerCheck checkFound(JNIEnv *env, OwnerRecord &owner, jclass found, FirstFailure &failure) {
    switch (recordOrCompare(env, owner, found)) {
    case Match::Same: return {Ownership::Owner, bitOf(owner)};
    case Match::Different: throwForeignClassLoader(env, owner.className); return {Ownership::Refused, 0};
    case Match::Failed: break;
    }
    setAsidePending(env, failure);
    return {Ownership::Blind, 0};  // nothing recorded: the next call tries again
}

// The caller cannot see the owning class, which the owner's class loader
// always sees. So it is another class loader if it sees any other managed
// class, and refused; only a caller that sees none of them (a thread
// attached without Java frames) is blind.
CallerCheck checkUnseen(JNIEnv *env, const OwnerRecord &owner, FirstFailure &failure) {
    for (const OwnerRecord &record : ownerRecords) {
        if (&record == &owner) continue;
        LocalRef<jclass> found(env, env->FindClass(record.className));
        if (found) {
            throwForeignClassLoader(env, record.className, owner.className);
            return {Ownership::Refused, 0};
        }
        if (!classIsInvisible(env)) {
            setAsidePending(env, failure);
            return {Ownership::Blind, 0};
        }
    }
    return {Ownership::Blind, 0};
}

CallerCheck checkOwningClass(JNIEnv *env, OwnerRecord &owner, FirstFailure &failure) {
    LocalRef<jclass> found(env, env->FindClass(owner.className));
    if (found) return checkFound(env, owner, found.get(), failure);
    if (classIsInvisible(env)) return checkUnseen(env, owner, failure);
    setAsidePending(env, failure);
    return {Ownership::Blind, 0};
}

// No owner yet: the first managed class the caller's class loader finds
// chooses the owning record, unless another caller chose first; either way
// the caller is then checked against the owning record, and whoever records
// a class there first decides the owner. A caller that finds none of them,
// or cannot make the record, stays blind, and so cannot publish a managed
// entry without an owner. A class that is there but cannot be had (its
// static initialiser threw, say) is this call's first failure, as a failed
// lookup of it would be: java.lang.ClassNotFoundException with the JVM's
// error as its cause; the walk goes on to the next class.
CallerCheck claim(JNIEnv *env, FirstFailure &failure) {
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
        OwnerRecord *owner = publishResolved(&owningRecord, &record);
        if (owner == &record) return checkFound(env, record, found.get(), failure);
        return checkOwningClass(env, *owner, failure);  // another caller chose by another class
    }
    return {Ownership::Blind, 0};
}

// Compares each record set and not yet checked by this call with the class
// the caller's class loader gives under its name; one it cannot see is no
// difference. Stops at the first difference (Refused, the refusal pending)
// or failed lookup (Blind, its error pending).
void compareRecorded(JNIEnv *env, CallerCheck &caller) {
    for (OwnerRecord &record : ownerRecords) {
        jclass recorded = loadResolved(&record.ref);
        if (recorded == nullptr || (caller.compared & bitOf(record)) != 0) continue;
        LocalRef<jclass> found(env, env->FindClass(record.className));
        if (!found) {
            if (!classIsInvisible(env)) {
                caller.ownership = Ownership::Blind;
                return;
            }
        } else if (!env->IsSameObject(found.get(), recorded)) {
            throwForeignClassLoader(env, record.className);
            caller.ownership = Ownership::Refused;
            return;
        }
        caller.compared |= bitOf(record);
    }
}

}  // namespace

CallerCheck checkOwnership(JNIEnv *env, FirstFailure &failure) {
    OwnerRecord *owner = loadResolved(&owningRecord);
    CallerCheck caller = owner != nullptr ? checkOwningClass(env, *owner, failure) : claim(env, failure);
    if (caller.ownership != Ownership::Owner) return caller;
    compareRecorded(env, caller);
    if (caller.ownership == Ownership::Blind) setAsidePending(env, failure);
    return caller;
}

bool acceptManagedClass(JNIEnv *env, const char *className, jclass found, CallerCheck &caller) {
    if (caller.ownership != Ownership::Owner) {
        throwForeignClassLoader(env, className);
        return false;
    }
    OwnerRecord *record = recordOf(className);
    if (record == nullptr) return true;  // no class an owner is recorded by
    if (loadResolved(&record->ref) == nullptr) {
        // Before it records a class, a caller has compared every record set
        // so far: of two class loaders that differ, the one that records
        // first where they differ is the one that records anything after.
        compareRecorded(env, caller);
        if (caller.ownership != Ownership::Owner) return false;
    }
    switch (recordOrCompare(env, *record, found)) {
    case Match::Same: caller.compared |= bitOf(*record); return true;
    case Match::Different:
        throwForeignClassLoader(env, className);
        caller.ownership = Ownership::Refused;
        return false;
    case Match::Failed: break;
    }
    return false;
}

void confirmOwnership(JNIEnv *env, CallerCheck &caller, FirstFailure &failure) {
    if (caller.ownership != Ownership::Owner) return;
    compareRecorded(env, caller);
    if (caller.ownership != Ownership::Owner) setAsidePending(env, failure);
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
                         "first initialised them; for several applications in one container, put the managed library, "
                         "the loader and the natives JAR in the container's shared class-loader folder (Tomcat's "
                         "lib/) instead of each application's own";
    if (unseenOwnerClass == nullptr) {
        throwFormatted(env, "java/lang/UnsatisfiedLinkError", format, className, "", "");
    } else {
        throwFormatted(env, "java/lang/UnsatisfiedLinkError", format, className, "; it cannot see their ",
                       unseenOwnerClass);
    }
}

}  // namespace zindle
