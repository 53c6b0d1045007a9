// SPDX-License-Identifier: Apache-2.0
// The class loader that owns the process-wide entries: a caller through
// another class loader is refused before it publishes or accepts anything; a
// caller that cannot see the managed classes at all is not refused for that.
#include <gtest/gtest.h>

#include "fake_jni_test.h"

namespace {

const std::vector<std::string> managedClasses{
    "korvane/zindle/NativeErrorException", "korvane/zindle/NotDefinedException", "korvane/zindle/ByteRef",
    "korvane/zindle/ShortRef",             "korvane/zindle/IntRef",              "korvane/zindle/LongRef"};

struct Words {
    std::vector<void *> value;
    bool operator==(const Words &other) const { return value == other.value; }
};

Words snapshot() {
    Words words;
    for (void *entry : zindle::exceptionCache) words.value.push_back(entry);
    for (jfieldID *id : referenceHolderIds) words.value.push_back(*id);
    for (const zindle::OwnerRecord &record : zindle::ownerRecords) words.value.push_back(record.ref);
    words.value.push_back(zindle::owningRecord);
    return words;
}

struct SecondLoader {
    const char *name;
    std::vector<std::string> ownerLacks;   // the class path of the loader that initialises first
    std::vector<std::string> callerLacks;  // that of the second loader, which calls next
    const char *pending;                   // what the second caller has pending, "" for nothing
    const char *messageNames;              // the class its message names
    bool fromHolder = false;               // met on a holder: initExceptions reports nothing
    // Split loaders: the classes the second loader defines itself, taking
    // every other one from the owner's loader; empty for a loader of its own.
    std::vector<std::string> callerDefines = {};
};

const char *const foreign = "java/lang/UnsatisfiedLinkError";

const SecondLoader secondLoaders[] = {
    {"BothComplete", {}, {}, "java/lang/UnsatisfiedLinkError", "korvane/zindle/NativeErrorException"},
    {"OwnerLacksIntRef", {"korvane/zindle/IntRef"}, {}, "java/lang/UnsatisfiedLinkError",
     "korvane/zindle/NativeErrorException"},
    {"OwnerLacksNativeErrorException", {"korvane/zindle/NativeErrorException"}, {},
     "java/lang/UnsatisfiedLinkError", "korvane/zindle/NotDefinedException"},
    {"OwnerHasOnlyHolders", {"korvane/zindle/NativeErrorException", "korvane/zindle/NotDefinedException"}, {},
     "java/lang/UnsatisfiedLinkError", "korvane/zindle/ByteRef"},
    // Sees none of them (a thread attached without Java frames): accepted.
    {"CallerSeesNoManagedClass", {}, managedClasses, "", ""},
    // ... and then its walk fails on the entry still unset, as anyone's would.
    {"CallerSeesNoManagedClassAndIntRefIsUnset", {"korvane/zindle/IntRef"}, managedClasses,
     "java/lang/ClassNotFoundException", "korvane/zindle/IntRef", true},
    // Cannot see the owner's class but sees another managed class: not the
    // owner's loader (whose class loader always sees its own class), whether
    // or not an entry is still unset.
    {"CallerLacksOnlyTheOwnersClass", {"korvane/zindle/IntRef"}, {"korvane/zindle/NativeErrorException"},
     "java/lang/UnsatisfiedLinkError", "korvane/zindle/NotDefinedException"},
    {"CallerLacksOnlyTheOwnersClassAndEveryEntryIsSet", {}, {"korvane/zindle/NativeErrorException"},
     "java/lang/UnsatisfiedLinkError", "korvane/zindle/NativeErrorException"},
    {"CallerSeesOnlyTheHolders", {}, {"korvane/zindle/NativeErrorException", "korvane/zindle/NotDefinedException"},
     "java/lang/UnsatisfiedLinkError", "korvane/zindle/ByteRef"},
    {"CallerSeesOnlyLongRef", {},
     {"korvane/zindle/NativeErrorException", "korvane/zindle/NotDefinedException", "korvane/zindle/ByteRef",
      "korvane/zindle/ShortRef", "korvane/zindle/IntRef"},
     "java/lang/UnsatisfiedLinkError", "korvane/zindle/LongRef"},
    {"OwnerRecordedByHoldersCallerLacksThem",
     {"korvane/zindle/NativeErrorException", "korvane/zindle/NotDefinedException"},
     {"korvane/zindle/ByteRef"}, "java/lang/UnsatisfiedLinkError", "korvane/zindle/NativeErrorException"},
    // Takes the class the owner is recorded by from the owner's loader and
    // defines some others itself (a child-first loader): every class it
    // defines differs from the one recorded, whichever it is.
    {"DefinesNotDefinedExceptionAndIntRef", {}, {}, foreign, "korvane/zindle/NotDefinedException", false,
     {"korvane/zindle/NotDefinedException", "korvane/zindle/IntRef"}},
    {"DefinesNotDefinedException", {}, {}, foreign, "korvane/zindle/NotDefinedException", false,
     {"korvane/zindle/NotDefinedException"}},
    {"DefinesIntRef", {}, {}, foreign, "korvane/zindle/IntRef", false, {"korvane/zindle/IntRef"}},
    {"DefinesLongRef", {}, {}, foreign, "korvane/zindle/LongRef", false, {"korvane/zindle/LongRef"}},
    {"DefinesTheHolders", {}, {}, foreign, "korvane/zindle/ByteRef", false,
     {"korvane/zindle/ByteRef", "korvane/zindle/ShortRef", "korvane/zindle/IntRef", "korvane/zindle/LongRef"}},
    {"DefinesAllButNativeErrorException", {}, {}, foreign, "korvane/zindle/NotDefinedException", false,
     {"korvane/zindle/NotDefinedException", "korvane/zindle/ByteRef", "korvane/zindle/ShortRef",
      "korvane/zindle/IntRef", "korvane/zindle/LongRef"}},
    {"DefinesOnlyNativeErrorException", {}, {}, foreign, "korvane/zindle/NativeErrorException", false,
     {"korvane/zindle/NativeErrorException"}},
    // The owner lacked IntRef; the second loader defines its own IntRef and
    // ShortRef: refused for ShortRef, whatever it could have filled.
    {"DefinesShortRefAndAnIntRefTheOwnerLacks", {"korvane/zindle/IntRef"}, {}, foreign, "korvane/zindle/ShortRef",
     false, {"korvane/zindle/ShortRef", "korvane/zindle/IntRef"}},
    // Lacks a class the owner recorded, defines another itself.
    {"LacksIntRefDefinesLongRef", {}, {"korvane/zindle/IntRef"}, foreign, "korvane/zindle/LongRef", false,
     {"korvane/zindle/LongRef"}},
};

class LoaderOwner : public FakeJniTest, public ::testing::WithParamInterface<SecondLoader> {};

TEST_P(LoaderOwner, TheSecondLoaderIsRefusedOrUsesOnlyWhatItMayAndPublishesNothing) {
    const SecondLoader &c = GetParam();
    for (const std::string &name : c.ownerLacks) jni.removeClass(name);
    zindle_common_init(env);
    jni.clearPending();
    const Words before = snapshot();

    fakejni::FakeJni other;
    if (c.callerDefines.empty()) other.setLoader("plug-in");
    for (const std::string &name : c.callerDefines) other.setClassLoader(name, "plug-in");
    for (const std::string &name : c.callerLacks) other.removeClass(name);
    for (bool cacheOnly : {false, true}) {
        SCOPED_TRACE(cacheOnly ? "initExceptions" : "zindle_common_init");
        if (cacheOnly) {
            initExceptions(other.env());
        } else {
            zindle_common_init(other.env());
        }
        if (cacheOnly && c.fromHolder) {
            EXPECT_EQ(other.pendingClass(), "");
        } else {
            EXPECT_EQ(other.pendingClass(), c.pending);
            EXPECT_NE(other.pendingMessage().find(c.messageNames), std::string::npos) << other.pendingMessage();
        }
        if (other.pendingClass() == "java/lang/UnsatisfiedLinkError") {
            EXPECT_NE(other.pendingMessage().find("one managed library per process"), std::string::npos);
            EXPECT_NE(other.pendingMessage().find("in the container's shared class-loader folder (Tomcat's lib/)"),
                      std::string::npos)
                << other.pendingMessage();
        }
        other.clearPending();
        EXPECT_TRUE(snapshot() == before) << "an entry or the owner changed";
    }
    EXPECT_EQ(other.globalRefsMade(), other.globalRefsDeleted());
    EXPECT_EQ(other.violations(), std::vector<std::string>{});
    EXPECT_EQ(other.liveLocalRefs(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderOwner, ::testing::ValuesIn(secondLoaders),
                         [](const ::testing::TestParamInfo<SecondLoader> &info) { return info.param.name; });

// The owner's own class loader goes on as before: it fills in later what
// failed, and a second complete loader changes nothing of that.
TEST_F(FakeJniTest, TheOwnersLoaderCompletesWhatItLackedAfterAnotherWasRefused) {
    jni.removeClass("korvane/zindle/IntRef");
    zindle_common_init(env);
    jni.clearPending();
    fakejni::FakeJni other;
    other.setLoader("plug-in");
    zindle_common_init(other.env());
    EXPECT_EQ(other.pendingClass(), "java/lang/UnsatisfiedLinkError");
    EXPECT_EQ(korvane_zindle_IntRef_value_ID, nullptr);

    fakejni::FakeJni same;  // the first loader, which now finds IntRef
    zindle_common_init(same.env());
    EXPECT_EQ(same.pending(), nullptr);
    EXPECT_NE(korvane_zindle_IntRef_value_ID, nullptr);
    EXPECT_EQ(same.loaderOf(zindle::exceptionCache[zindle::NativeErrorExceptionClass]), "application");
}

// Two loaders race for the owner from nothing: one records it and its caller
// alone publishes managed entries; the other is refused, and keeps no global
// reference, whether the winner recorded the owner by the same class or (its
// class loader lacking that one) by another.
class OwnerRace : public FakeJniTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(OwnerRace, TheLoaderThatRecordsTheOwnerFirstKeepsIt) {
    fakejni::FakeJni other;
    other.setLoader("plug-in");
    for (const std::string &name : GetParam()) other.removeClass(name);
    bool nested = false;
    // The first caller is overtaken inside its first lookup, before it records anything.
    jni.onFindClass = [&](JNIEnv *, const std::string &name) {
        if (nested || name != "korvane/zindle/NativeErrorException") return;
        nested = true;
        zindle_common_init(other.env());
    };
    zindle_common_init(env);
    // The winner fails on its own missing class, if any: no concern of the loser's.
    EXPECT_EQ(other.pendingClass(), GetParam().empty() ? "" : "java/lang/ClassNotFoundException");
    EXPECT_EQ(jni.pendingClass(), "java/lang/UnsatisfiedLinkError");
    jni.clearPending();
    EXPECT_EQ(jni.loaderOf(zindle::exceptionCache[zindle::NotDefinedExceptionClass]), "plug-in");
    EXPECT_EQ(jni.loaderOf(zindle::owningRecord->ref), "plug-in");
    EXPECT_EQ(jni.globalRefsMade(), jni.globalRefsDeleted());
    for (const zindle::OwnerRecord &record : zindle::ownerRecords) {
        if (record.ref != nullptr) EXPECT_EQ(jni.loaderOf(record.ref), "plug-in") << record.className;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnerRace,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"korvane/zindle/NativeErrorException"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>> &info) {
                             return info.param.empty() ? "SameClass" : "WinnerLacksNativeErrorException";
                         });

// A loader that takes NativeErrorException from the owner's and defines the
// other classes itself initialises first, and is overtaken inside its walk
// (a class initialiser): the owner's loader then records and fills the
// exception cache, or every entry. The split caller finds those entries set
// without looking their classes up, but compares their records before it
// records a class of its own, or at the latest in its last pass: refused,
// having recorded nothing of its own, and the owner's loader completes.
TEST_F(FakeJniTest, ASplitLoaderOvertakenInItsWalkIsRefusedWhenItsCallReturns) {
    for (bool cacheOnly : {false, true}) {
        SCOPED_TRACE(cacheOnly ? "overtaken by initExceptions" : "overtaken by zindle_common_init");
        resetLibraryState();
        fakejni::FakeJni split;
        for (const std::string &name : managedClasses) {
            if (name != "korvane/zindle/NativeErrorException") split.setClassLoader(name, "plug-in");
        }
        fakejni::FakeJni owner;
        int lookups = 0;
        split.onFindClass = [&](JNIEnv *, const std::string &name) {
            // The second lookup of NativeErrorException: the walk's, after the check.
            if (name != "korvane/zindle/NativeErrorException" || ++lookups != 2) return;
            if (cacheOnly) {
                initExceptions(owner.env());
            } else {
                zindle_common_init(owner.env());
            }
        };
        zindle_common_init(split.env());
        EXPECT_EQ(owner.pending(), nullptr);
        EXPECT_EQ(split.pendingClass(), "java/lang/UnsatisfiedLinkError");
        EXPECT_NE(split.pendingMessage().find("korvane/zindle/NotDefinedException"), std::string::npos);
        EXPECT_EQ(split.globalRefsMade(), split.globalRefsDeleted() + 1);  // the record of NativeErrorException
        EXPECT_EQ(split.violations(), std::vector<std::string>{});
        EXPECT_EQ(split.liveLocalRefs(), 0);

        zindle_common_init(owner.env());
        EXPECT_EQ(owner.pending(), nullptr);
        for (const zindle::OwnerRecord &record : zindle::ownerRecords) {
            EXPECT_EQ(owner.loaderOf(record.ref), "application") << record.className;
        }
        EXPECT_EQ(owner.loaderOf(zindle::exceptionCache[zindle::NotDefinedExceptionClass]), "application");
    }
}

// The check's own calls failing: its error is the caller's failure; nothing
// is accepted or published, and the next call goes through.
struct CheckFailure {
    const char *name;
    std::vector<std::string> callerLacks;
    int failAt;  // fallible call of the second call to fail
    const char *pending;
};

const CheckFailure checkFailures[] = {
    {"OwnerClassLookup", {}, 1, "java/lang/OutOfMemoryError"},
    // The lookup of the next recorded class.
    {"RecordedClassLookup", {}, 2, "java/lang/OutOfMemoryError"},
    // A caller that sees no managed class, whose test of the lookup's error fails.
    {"NoClassDefFoundErrorLookup", managedClasses, 2, "java/lang/OutOfMemoryError"},
};

class OwnerCheckFails : public FakeJniTest, public ::testing::WithParamInterface<CheckFailure> {};

TEST_P(OwnerCheckFails, ItsErrorIsTheCallersAndTheNextCallGoesThrough) {
    const CheckFailure &c = GetParam();
    zindle_common_init(env);
    const Words before = snapshot();
    fakejni::FakeJni later;
    for (const std::string &name : c.callerLacks) later.removeClass(name);
    later.failFallibleCall(c.failAt);
    zindle_common_init(later.env());
    EXPECT_EQ(later.pendingClass(), c.pending);
    EXPECT_TRUE(snapshot() == before);
    later.clearPending();
    later.failFallibleCall(0);
    zindle_common_init(later.env());
    EXPECT_EQ(later.pending(), nullptr);
    EXPECT_EQ(later.violations(), std::vector<std::string>{});
    EXPECT_EQ(later.liveLocalRefs(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnerCheckFails, ::testing::ValuesIn(checkFailures),
                         [](const ::testing::TestParamInfo<CheckFailure> &info) { return info.param.name; });

// Recording the owner fails when its global reference cannot be made: the
// call fails, nothing managed is published, and the next call records it.
TEST_F(FakeJniTest, RecordingTheOwnerFailsAndIsRetried) {
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "NewGlobalRef fails quietly" : "NewGlobalRef raises");
        resetLibraryState();
        jni.failNewGlobalRefQuietly(quiet);
        jni.failFallibleCall(2);  // FindClass, then NewGlobalRef
        zindle_common_init(env);
        EXPECT_EQ(jni.pendingClass(),
                  quiet ? "java/lang/ClassNotFoundException" : "java/lang/OutOfMemoryError");
        for (const zindle::OwnerRecord &record : zindle::ownerRecords) EXPECT_EQ(record.ref, nullptr);
        EXPECT_EQ(zindle::exceptionCache[zindle::NativeErrorExceptionClass], nullptr);
        jni.clearPending();
        jni.failFallibleCall(0);
        zindle_common_init(env);
        EXPECT_EQ(jni.pending(), nullptr);
        EXPECT_NE(zindle::owningRecord, nullptr);
    }
}

}  // namespace

namespace {

// While the owner is recorded, only "not found" passes a managed class over.
// An initialiser that throws is the call's first failure, as the lookup of
// that class would report it; the rest is resolved, the owner recorded by
// the next class.
TEST_F(FakeJniTest, AnInitialiserFailureWhileTheOwnerIsRecordedIsTheFirstFailure) {
    jni.failFindClass("korvane/zindle/NativeErrorException", "java/lang/ExceptionInInitializerError");
    zindle_common_init(env);
    ASSERT_EQ(jni.pendingClass(), "java/lang/ClassNotFoundException");
    EXPECT_EQ(jni.pendingMessage(), "korvane/zindle/NativeErrorException");
    ASSERT_NE(jni.pending()->cause, nullptr);
    EXPECT_EQ(jni.pending()->cause->className, "java/lang/ExceptionInInitializerError");
    jni.clearPending();
    ASSERT_NE(zindle::owningRecord, nullptr);
    EXPECT_STREQ(zindle::owningRecord->className, "korvane/zindle/NotDefinedException");
    EXPECT_NE(zindle::exceptionCache[zindle::NotDefinedExceptionClass], nullptr);
    for (jfieldID *id : referenceHolderIds) EXPECT_NE(*id, nullptr);
}

// A JVM whose FindClass raises ClassNotFoundException for a class that is not
// there: a caller that sees no managed class is still only blind, not failed.
TEST_F(FakeJniTest, ClassNotFoundExceptionAlsoMeansNotFound) {
    zindle_common_init(env);
    ASSERT_EQ(jni.pending(), nullptr);
    fakejni::FakeJni attached;
    attached.setMissingClassError("java/lang/ClassNotFoundException");
    for (const std::string &name : managedClasses) attached.removeClass(name);
    zindle_common_init(attached.env());
    EXPECT_EQ(attached.pendingClass(), "");
    EXPECT_EQ(attached.violations(), std::vector<std::string>{});
    EXPECT_EQ(attached.liveLocalRefs(), 0);
}

}  // namespace
