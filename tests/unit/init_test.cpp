// SPDX-License-Identifier: Apache-2.0
// The common initialisation: every entry attempted once per call, the first
// failure left pending, nothing resolved twice, nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_jni_test.h"

namespace {

const char *const cacheClasses[] = {
    "korvane/zindle/NativeErrorException", "korvane/zindle/NotDefinedException",
    "java/lang/ClassNotFoundException",    "java/lang/NoSuchFieldException",
    "java/lang/NoSuchMethodException",     "java/lang/NullPointerException",
    "java/lang/ArrayIndexOutOfBoundsException"};

class Init : public FakeJniTest {
protected:
    int resolvedIds() {
        int n = 0;
        for (jfieldID *id : referenceHolderIds) n += *id != nullptr ? 1 : 0;
        return n;
    }
};

TEST_F(Init, AllIdsAreNullBeforeTheFirstInitialisation) { EXPECT_EQ(resolvedIds(), 0); }

TEST_F(Init, ResolvesTheCacheInOrderAndTheFourFieldIds) {
    zindle_common_init(env);
    EXPECT_EQ(jni.pending(), nullptr);
    std::vector<std::string> found;
    for (const std::string &call : jni.calls()) {
        if (call.rfind("FindClass ", 0) == 0) found.push_back(call.substr(10));
    }
    // The first managed class found records the owning class loader; then the walk.
    std::vector<std::string> expected{"korvane/zindle/NativeErrorException"};
    expected.insert(expected.end(), std::begin(cacheClasses), std::end(cacheClasses));
    for (const char *holder : {"ByteRef", "ShortRef", "IntRef", "LongRef"}) {
        expected.push_back(std::string("korvane/zindle/") + holder);
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(jni.globalRefsMade(), 13);  // the cache's seven classes, the six managed classes' records
    EXPECT_EQ(jni.memberOf(korvane_zindle_ByteRef_value_ID), "korvane/zindle/ByteRef.value:B");
    EXPECT_EQ(jni.memberOf(korvane_zindle_ShortRef_value_ID), "korvane/zindle/ShortRef.value:S");
    EXPECT_EQ(jni.memberOf(korvane_zindle_IntRef_value_ID), "korvane/zindle/IntRef.value:I");
    EXPECT_EQ(jni.memberOf(korvane_zindle_LongRef_value_ID), "korvane/zindle/LongRef.value:J");
    EXPECT_EQ(jni.memberOf(zindle::exceptionCache[zindle::NativeErrorException_Init_ID]),
              "korvane/zindle/NativeErrorException.<init>:(I)V");
}

// Only the check that the caller's class loader gives the recorded classes.
std::vector<std::string> checkOf(const std::vector<std::string> &recorded) {
    std::vector<std::string> calls;
    for (const std::string &name : recorded) {
        calls.insert(calls.end(), {"FindClass " + name, "IsSameObject " + name + " and " + name,
                                   "DeleteLocalRef " + name});
    }
    return calls;
}

const std::vector<std::string> ownerCheck = checkOf(
    {"korvane/zindle/NativeErrorException", "korvane/zindle/NotDefinedException", "korvane/zindle/ByteRef",
     "korvane/zindle/ShortRef", "korvane/zindle/IntRef", "korvane/zindle/LongRef"});

TEST_F(Init, ASecondInitialisationOnlyChecksTheClassLoader) {
    zindle_common_init(env);
    jni.clearCalls();
    zindle_common_init(env);
    EXPECT_EQ(jni.calls(), ownerCheck);
    jni.clearCalls();
    initExceptions(env);
    EXPECT_EQ(jni.calls(), ownerCheck);
    EXPECT_EQ(jni.globalRefsMade(), 13);
}

TEST_F(Init, InitExceptionsLeavesTheFieldIdsAlone) {
    initExceptions(env);
    EXPECT_EQ(jni.pending(), nullptr);
    EXPECT_EQ(resolvedIds(), 0);
    EXPECT_EQ(jni.globalRefsMade(), 9);  // and the records of the two exception classes
}

TEST_F(Init, MissingIntRefLeavesItsIdNullAndClassNotFoundPending) {
    jni.removeClass("korvane/zindle/IntRef");
    zindle_common_init(env);
    EXPECT_EQ(jni.pendingClass(), "java/lang/ClassNotFoundException");
    EXPECT_EQ(jni.pendingMessage(), "korvane/zindle/IntRef");
    EXPECT_EQ(korvane_zindle_IntRef_value_ID, nullptr);
    EXPECT_EQ(resolvedIds(), 3);
}

TEST_F(Init, TheWalkGoesOnAndTheFirstFailureStaysPending) {
    jni.removeClass("korvane/zindle/NativeErrorException");
    jni.removeMember("korvane/zindle/ShortRef", "value", "S");
    jni.removeClass("korvane/zindle/LongRef");
    zindle_common_init(env);
    EXPECT_EQ(jni.pendingClass(), "java/lang/ClassNotFoundException");
    EXPECT_EQ(jni.pendingMessage(), "korvane/zindle/NativeErrorException");
    // No constructor lookup without its class.
    EXPECT_EQ(std::count(jni.calls().begin(), jni.calls().end(),
                         "GetMethodID korvane/zindle/NativeErrorException.<init>:(I)V"),
              0);
    // The cache's six, and the records of the four classes found: NotDefinedException records the owner.
    EXPECT_EQ(jni.globalRefsMade(), 10);
    EXPECT_EQ(resolvedIds(), 2);
}

TEST_F(Init, AFailureBeforeTheExceptionClassesAreCachedIsStillReported) {
    jni.removeMember("korvane/zindle/NativeErrorException", "<init>", "(I)V");
    initExceptions(env);
    EXPECT_EQ(jni.pendingClass(), "java/lang/NoSuchMethodException");
    EXPECT_EQ(jni.pendingMessage(), "Get MethodID of ((I)V) korvane/zindle/NativeErrorException.<init>");
}

TEST_F(Init, AFailedEntryIsRetriedAndOnlyIt) {
    jni.removeClass("korvane/zindle/IntRef");
    jni.removeClass("java/lang/NullPointerException");
    zindle_common_init(env);
    jni.clearPending();

    fakejni::FakeJni fixed;  // a later call through the same class loader, which now finds both
    fixed.clearCalls();
    zindle_common_init(fixed.env());
    EXPECT_EQ(fixed.pending(), nullptr);
    std::vector<std::string> expected =
        checkOf({"korvane/zindle/NativeErrorException", "korvane/zindle/NotDefinedException",
                 "korvane/zindle/ByteRef", "korvane/zindle/ShortRef", "korvane/zindle/LongRef"});
    expected.insert(expected.end(), {"FindClass java/lang/NullPointerException",
                                     "NewGlobalRef java/lang/NullPointerException",
                                     "DeleteLocalRef java/lang/NullPointerException",
                                     "FindClass korvane/zindle/IntRef", "NewGlobalRef korvane/zindle/IntRef",
                                     "GetFieldID korvane/zindle/IntRef.value:I",
                                     "DeleteLocalRef korvane/zindle/IntRef"});
    EXPECT_EQ(fixed.calls(), expected);
    EXPECT_EQ(resolvedIds(), 4);
    EXPECT_EQ(fixed.violations(), std::vector<std::string>{});
}

}  // namespace
