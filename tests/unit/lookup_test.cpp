// SPDX-License-Identifier: Apache-2.0
// Lookup helpers: a lookup either succeeds with nothing left behind, or
// returns null with exactly the helper's own exception pending.
#include <gtest/gtest.h>

#include <functional>

#include "fake_jni_test.h"

namespace {

using Lookup = FakeJniTest;

TEST_F(Lookup, GlobalClassRefIsMadeAndTheLocalOneDeleted) {
    jclass cls = getGlobalClassRef(env, "korvane/zindle/IntRef");
    EXPECT_EQ(jni.classOf(cls), "korvane/zindle/IntRef");
    EXPECT_EQ(jni.globalRefsMade(), 1);
    EXPECT_EQ(jni.liveLocalRefs(), 0);
    EXPECT_EQ(jni.pending(), nullptr);
}

TEST_F(Lookup, MissingClassRaisesClassNotFoundWithTheNameAsMessage) {
    EXPECT_EQ(getGlobalClassRef(env, "no/such/Thing"), nullptr);
    EXPECT_EQ(jni.pendingClass(), "java/lang/ClassNotFoundException");
    EXPECT_EQ(jni.pendingMessage(), "no/such/Thing");
    EXPECT_EQ(jni.liveLocalRefs(), 0);
}

TEST_F(Lookup, FailedGlobalRefRaisesClassNotFoundAndDeletesTheLocalRef) {
    jni.failFallibleCall(2);  // FindClass, then NewGlobalRef
    EXPECT_EQ(getGlobalClassRef(env, "korvane/zindle/IntRef"), nullptr);
    EXPECT_EQ(jni.pendingClass(), "java/lang/ClassNotFoundException");
    EXPECT_EQ(jni.pendingMessage(), "korvane/zindle/IntRef");
    EXPECT_EQ(jni.liveLocalRefs(), 0);
}

TEST_F(Lookup, FieldIdKeepsNoClassReference) {
    jfieldID id = getFieldId(env, "korvane/zindle/LongRef", "value", "J");
    EXPECT_EQ(jni.memberOf(id), "korvane/zindle/LongRef.value:J");
    EXPECT_EQ(jni.liveLocalRefs(), 0);
    EXPECT_EQ(jni.globalRefsMade(), 0);
    EXPECT_EQ(jni.pending(), nullptr);
}

struct FailedLookup {
    const char *name;
    std::function<void *(JNIEnv *, fakejni::FakeJni &)> lookup;
    const char *exception;
    const char *message;
};

class FailedLookups : public Lookup, public ::testing::WithParamInterface<FailedLookup> {};

TEST_P(FailedLookups, ReturnNullWithTheirOwnExceptionPending) {
    EXPECT_EQ(GetParam().lookup(env, jni), nullptr);
    EXPECT_EQ(jni.pendingClass(), GetParam().exception);
    EXPECT_EQ(jni.pendingMessage(), GetParam().message);
    EXPECT_EQ(jni.liveLocalRefs(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, FailedLookups,
    ::testing::Values(
        FailedLookup{"FieldOfMissingClass",
                     [](JNIEnv *env, fakejni::FakeJni &) -> void * {
                         return getFieldId(env, "no/such/Holder", "value", "I");
                     },
                     "java/lang/ClassNotFoundException", "no/such/Holder"},
        FailedLookup{"FieldWithWrongSignature",
                     [](JNIEnv *env, fakejni::FakeJni &) -> void * {
                         return getFieldId(env, "korvane/zindle/IntRef", "value", "J");
                     },
                     "java/lang/NoSuchFieldException", "Get FieldID of (J) korvane/zindle/IntRef.value"},
        FailedLookup{"FieldOfClassRefNamesSignatureInParentheses",
                     [](JNIEnv *env, fakejni::FakeJni &jni) -> void * {
                         jclass held = jni.localClass("korvane/zindle/IntRef");
                         void *id = getFieldIdOfClassRef(env, held, "some/Name", "count", "Z");
                         env->DeleteLocalRef(held);
                         return id;
                     },
                     "java/lang/NoSuchFieldException", "Get FieldID of (Z) some/Name.count"},
        FailedLookup{"MethodRaisesNoSuchMethodNotNoSuchField",
                     [](JNIEnv *env, fakejni::FakeJni &jni) -> void * {
                         jclass held = jni.localClass("korvane/zindle/IntRef");
                         void *id = getMethodIdOfClassRef(env, held, "korvane/zindle/IntRef", "<init>", "(J)V");
                         env->DeleteLocalRef(held);
                         return id;
                     },
                     "java/lang/NoSuchMethodException", "Get MethodID of ((J)V) korvane/zindle/IntRef.<init>"}),
    [](const ::testing::TestParamInfo<FailedLookup> &info) { return std::string(info.param.name); });

// The JVM's own lookup error is taken off the thread (no ThrowNew with an
// exception pending: TearDown checks) and becomes the cause of the helper's
// exception: through ClassNotFoundException's (String, Throwable)
// constructor, or initCause where the class has only a message constructor.
struct CauseCase {
    const char *name;
    std::function<void *(JNIEnv *, fakejni::FakeJni &)> lookup;
    const char *exception;
    const char *message;
    const char *cause;  // "" for none
};

const CauseCase causeCases[] = {
    {"MissingClass", [](JNIEnv *env, fakejni::FakeJni &) -> void * { return getGlobalClassRef(env, "no/Such"); },
     "java/lang/ClassNotFoundException", "no/Such", "java/lang/NoClassDefFoundError"},
    {"MissingClassOfAField",
     [](JNIEnv *env, fakejni::FakeJni &) -> void * { return getFieldId(env, "no/Such", "value", "I"); },
     "java/lang/ClassNotFoundException", "no/Such", "java/lang/NoClassDefFoundError"},
    {"MissingField",
     [](JNIEnv *env, fakejni::FakeJni &) -> void * { return getFieldId(env, "korvane/zindle/IntRef", "value", "J"); },
     "java/lang/NoSuchFieldException", "Get FieldID of (J) korvane/zindle/IntRef.value", "java/lang/NoSuchFieldError"},
    {"MissingMethod",
     [](JNIEnv *env, fakejni::FakeJni &jni) -> void * {
         jclass held = jni.localClass("korvane/zindle/IntRef");
         void *id = getMethodIdOfClassRef(env, held, "korvane/zindle/IntRef", "run", "()V");
         env->DeleteLocalRef(held);
         return id;
     },
     "java/lang/NoSuchMethodException", "Get MethodID of (()V) korvane/zindle/IntRef.run",
     "java/lang/NoSuchMethodError"},
    {"GlobalRefRefusedQuietly",
     [](JNIEnv *env, fakejni::FakeJni &jni) -> void * {
         jni.failNewGlobalRefQuietly(true);
         jni.failFallibleCall(2);  // FindClass, then NewGlobalRef
         return getGlobalClassRef(env, "korvane/zindle/IntRef");
     },
     "java/lang/ClassNotFoundException", "korvane/zindle/IntRef", ""},
};

class LookupCause : public FakeJniTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(LookupCause, TheJvmsErrorBecomesTheCause) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "exception classes cached" : "nothing cached");
        if (cached) initExceptions(env);
        EXPECT_EQ(GetParam().lookup(env, jni), nullptr);
        ASSERT_EQ(jni.pendingClass(), GetParam().exception);
        EXPECT_EQ(jni.pendingMessage(), GetParam().message);
        const fakejni::Object *cause = jni.pending()->cause;
        EXPECT_EQ(cause ? cause->className : "", GetParam().cause);
        jni.clearPending();
    }
}

// Whatever step of attaching the cause fails, the helper's own exception,
// with its message, is what stays pending.
TEST_P(LookupCause, AFailedAttachStillRaisesTheHelpersException) {
    initExceptions(env);
    GetParam().lookup(env, jni);
    jni.clearPending();
    const int calls = jni.fallibleCalls();
    for (int failAt = 2; failAt < calls; ++failAt) {
        SCOPED_TRACE("failing call " + std::to_string(failAt) + " of " + std::to_string(calls));
        jni.failFallibleCall(failAt);
        GetParam().lookup(env, jni);
        EXPECT_EQ(jni.pendingClass(), GetParam().exception) << ::testing::PrintToString(jni.failedCalls());
        EXPECT_EQ(jni.pendingMessage(), GetParam().message);
        jni.clearPending();
    }
}

INSTANTIATE_TEST_SUITE_P(Lookups, LookupCause, ::testing::ValuesIn(causeCases),
                         [](const ::testing::TestParamInfo<CauseCase> &info) { return std::string(info.param.name); });

// A null class never reaches the JVM, which crashes on it: an exception
// still pending (a failed getGlobalClassRef's, whose null is passed on)
// stays, with ExceptionCheck the only JNI call; otherwise a
// NullPointerException names the argument.
struct NullClassCase {
    const char *name;
    void *(*lookup)(JNIEnv *);
    const char *message;
};

const NullClassCase nullClassCases[] = {
    {"FieldOfClassRef",
     [](JNIEnv *env) -> void * { return getFieldIdOfClassRef(env, nullptr, "a/B", "value", "I"); },
     "getFieldIdOfClassRef: clazz is null"},
    {"MethodOfClassRef",
     [](JNIEnv *env) -> void * { return getMethodIdOfClassRef(env, nullptr, "a/B", "<init>", "()V"); },
     "getMethodIdOfClassRef: clazz is null"},
};

class NullClass : public FakeJniTest, public ::testing::WithParamInterface<NullClassCase> {};

TEST_P(NullClass, FailsAtOnceWithNullPointerException) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "exception classes cached" : "nothing cached");
        if (cached) initExceptions(env);
        jni.clearCalls();
        EXPECT_EQ(GetParam().lookup(env), nullptr);
        EXPECT_EQ(jni.pendingClass(), "java/lang/NullPointerException");
        EXPECT_EQ(jni.pendingMessage(), GetParam().message);
        EXPECT_EQ(jni.count("GetFieldID") + jni.count("GetMethodID"), 0);
        jni.clearPending();
    }
}

TEST_P(NullClass, AnExceptionAlreadyPendingStays) {
    EXPECT_EQ(getGlobalClassRef(env, "no/such/Holder"), nullptr);
    const fakejni::Object *lookupFailure = jni.pending();
    jni.clearCalls();
    EXPECT_EQ(GetParam().lookup(env), nullptr);
    EXPECT_EQ(jni.pending(), lookupFailure);
    EXPECT_EQ(jni.calls(), std::vector<std::string>{"ExceptionCheck java/lang/ClassNotFoundException"});
}

INSTANTIATE_TEST_SUITE_P(Lookups, NullClass, ::testing::ValuesIn(nullClassCases),
                         [](const ::testing::TestParamInfo<NullClassCase> &info) { return std::string(info.param.name); });

}  // namespace
