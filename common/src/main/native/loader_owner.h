// SPDX-License-Identifier: Apache-2.0
// The class loader that the process-wide entries belong to.
//
// The exception cache and the four field IDs are single process-wide words
// that other modules and threads read without asking: they can hold one
// class loader's classes only, and never change once set. Each of the six
// managed classes they are filled from has a record: a global reference to
// the class, made the first time a caller entitled to fill the entries
// finds it, published once like the entries and never changed. No managed
// entry is filled from a class that is not its record's.
//
// The loader whose caller first found one of the managed classes owns the
// entries, for the rest of the process: the first class found chooses the
// owning record, and the first class recorded there decides the loader.
// Every initialisation first looks up the owning class through its own
// caller's class loader, then every other class recorded by then, and
// compares each with its record; a caller whose class loader gives another
// class under any of those names is refused before it publishes or accepts
// anything, with java.lang.UnsatisfiedLinkError, so that its module's load
// fails. A class that is recorded but that the caller cannot see is no
// difference, except the owning class: the owner's class loader always sees
// it, so a caller that cannot see it but sees another managed class is
// another class loader too.
//
// A record still unset when a caller's check ran may be set by another
// caller before this one's walk is over (two class loaders that share some
// classes and differ in others, racing). The walk compares (or records)
// each managed class it fills an entry from; before it records one, it
// compares every record set by then, so that of two such loaders only the
// one that recorded first where they differ records anything after; and a
// last pass compares every record set meanwhile that this call did not
// compare. A caller refused there may have filled entries of the classes it
// shares with the owner's, never of another.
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
    // Another class loader owns the entries: the refusal is pending (or,
    // once met inside the walk, set aside), and the caller fills no more
    // managed entries.
    Refused,
};

// A class that can record the owner, and its global reference once recorded.
struct OwnerRecord {
    const char *className;
    jclass ref;
};

constexpr int ownerRecordCount = 6;
extern OwnerRecord ownerRecords[ownerRecordCount];
// Null until the first caller that finds a managed class publishes the
// record of that class; the class recorded there decides the owner.
extern OwnerRecord *owningRecord;

// One initialisation's standing: what it is, and which records it has
// checked against its own class loader (bit i for ownerRecords[i]): found
// the same class there, recorded it, or found that it cannot see the class.
struct CallerCheck {
    Ownership ownership;
    unsigned compared;
};

CallerCheck checkOwnership(JNIEnv *env, FirstFailure &failure);

// For a caller about to fill an entry from `found`, its class loader's
// class of the managed className: true when the caller is the owner's and
// found is the class recorded under that name, recording it first if none
// is. Otherwise false with an exception pending: the refusal (a blind
// caller that finds a managed class is not the owner's; an owner's caller
// that finds another class is Refused from then on), or the error of making
// the record's global reference.
bool acceptManagedClass(JNIEnv *env, const char *className, jclass found, CallerCheck &caller);

// The last pass of an owner's caller: every record set since its check,
// compared with its class loader's class. A difference is set aside in
// `failure` as the refusal.
void confirmOwnership(JNIEnv *env, CallerCheck &caller, FirstFailure &failure);

// A caller that publishes no managed entry: a blind one that has failed
// already (it could publish none it finds, so it does not look one up and
// makes no global reference to drop), and a refused one.
inline bool skipsManagedEntries(const CallerCheck &caller, const FirstFailure &failure) {
    return caller.ownership == Ownership::Refused ||
           (caller.ownership == Ownership::Blind && failure.held != nullptr);
}

// True for the classes of the managed library (those an owner is recorded by).
bool isManagedClass(const char *className);

// Leaves the refusal pending: className, found through the caller's class
// loader, is not the owner's; unseenOwnerClass, when given, is the class the
// owner is recorded by, which the caller's class loader cannot see.
void throwForeignClassLoader(JNIEnv *env, const char *className, const char *unseenOwnerClass = nullptr);

}  // namespace zindle

#endif
