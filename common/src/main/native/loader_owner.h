// The class loader that the process-wide entries belong to.
//
// The exception cache and the four field IDs are single process-wide words
// that other modules and threads read without asking: they can hold one
// class loader's classes only, and never change once set. The loader whose
// caller first found one of its managed classes owns them, for the rest of
// the process. It is recorded by that class (a global reference), published
// once like the entries. Every initialisation first checks that the class
// its own FindClass gives under the owner class's name is the owner's;
// a caller whose class loader is another one is refused before it publishes
// or accepts anything, with java.lang.UnsatisfiedLinkError, so that its
// module's load fails. The owner's class loader always sees the owner's
// class: a caller that cannot see it but sees another managed class is
// another class loader too.
#ifndef ZINDLE_LOADER_OWNER_H
#define ZINDLE_LOADER_OWNER_H

#include <jni.h>

#include "first_failure.h"

namespace zindle {

enum class Ownership {
    // The caller's class loader is the owner's: it may use and fill every entry.
    Owner,
    // The caller's class loader sees no managed class at all (a thread
    // attached without Java frames, say), so none to record an owner by or
    // to be checked by, or the check itself failed (its error is then set
    // aside in `failure`): it may use the entries and fill those of the
    // platform's own classes, but must not publish a managed class or field
    // it finds. A caller that sees any managed class but not the one the
    // owner is recorded by is another class loader: refused.
    Blind,
    // Another class loader owns the entries: the refusal is pending, and the
    // caller returns at once.
    Refused,
};

Ownership checkOwnership(JNIEnv *env, FirstFailure &failure);

// A blind caller that has failed already could publish no managed entry it
// finds: it does not look one up (and makes no global reference to drop).
inline bool skipsManagedEntries(Ownership ownership, const FirstFailure &failure) {
    return ownership == Ownership::Blind && failure.held != nullptr;
}

// True for the classes of the managed library (those an owner is recorded by).
bool isManagedClass(const char *className);

// Leaves the refusal pending: className, found through the caller's class
// loader, is not the owner's; unseenOwnerClass, when given, is the class the
// owner is recorded by, which the caller's class loader cannot see.
void throwForeignClassLoader(JNIEnv *env, const char *className, const char *unseenOwnerClass = nullptr);

// A class that can record the owner, and its global reference once recorded.
// A caller that recorded a class but lost the owner to a caller that
// recorded another deletes its reference again: only the owning record's
// reference is ever read.
struct OwnerRecord {
    const char *className;
    jclass ref;
};

constexpr int ownerRecordCount = 6;
extern OwnerRecord ownerRecords[ownerRecordCount];
// Null until published; then one of ownerRecords, whose ref is set.
extern OwnerRecord *owningRecord;

}  // namespace zindle

#endif
