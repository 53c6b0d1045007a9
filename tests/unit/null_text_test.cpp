// SPDX-License-Identifier: Apache-2.0
// Text that is a null pointer, in every helper that takes text: a null
// message gives the exception a null message (as ThrowNew with a null
// message does), a null name fails the lookup with the helper's own
// exception, and no null ever reaches a JNI call (the fake counts that as a
// broken rule).
#include <gtest/gtest.h>

#include <functional>

#include "fake_jni_test.h"
#include "helpers.h"

namespace {

// A local reference to a class, dropped again when the case is done.
void withClass(JNIEnv *env, const char *className, const std::function<void(jclass)> &use) {
    jclass cls = fakejni::FakeJni::of(env).localClass(className);
    use(cls);
    env->DeleteLocalRef(cls);
}

struct NullText {
    const char *name;
    std::function<void(JNIEnv *)> call;
    const char *exception;
    const char *message;  // null: the exception's message is null
};

const char *const none = nullptr;

const NullText nullTexts[] = {
    {"NotDefinedMessage", [](JNIEnv *env) { throw_NotDefinedException(env, none); },
     "korvane/zindle/NotDefinedException", nullptr},
    {"NullPointerMessage", [](JNIEnv *env) { throw_NullPointerException(env, none); },
     "java/lang/NullPointerException", nullptr},
    {"ArrayIndexOutOfBoundsMessage", [](JNIEnv *env) { throw_ArrayIndexOutOfBoundsException(env, none); },
     "java/lang/ArrayIndexOutOfBoundsException", nullptr},
    {"ClassNotFoundName", [](JNIEnv *env) { throw_ClassNotFoundException(env, none); },
     "java/lang/ClassNotFoundException", nullptr},
    {"NoSuchFieldNames", [](JNIEnv *env) { throw_NoSuchFieldException(env, none, none, none); },
     "java/lang/NoSuchFieldException", "Get FieldID of ((null)) (null).(null)"},
    {"NoSuchMethodNames", [](JNIEnv *env) { throw_NoSuchMethodException(env, none, none, none); },
     "java/lang/NoSuchMethodException", "Get MethodID of ((null)) (null).(null)"},
    {"ThrowExceptionFormat", [](JNIEnv *env) { throwException(env, "java/lang/IllegalStateException", none); },
     "java/lang/IllegalStateException", nullptr},
    {"ThrowExceptionClassName", [](JNIEnv *env) { throwException(env, none, "%s", "lost"); },
     "java/lang/IllegalArgumentException", "throwException: the class name is null"},
    {"GlobalClassRefName", [](JNIEnv *env) { EXPECT_EQ(getGlobalClassRef(env, none), nullptr); },
     "java/lang/ClassNotFoundException", nullptr},
    {"FieldIdClassName", [](JNIEnv *env) { EXPECT_EQ(getFieldId(env, none, "value", "I"), nullptr); },
     "java/lang/ClassNotFoundException", nullptr},
    {"FieldIdFieldName",
     [](JNIEnv *env) { EXPECT_EQ(getFieldId(env, "korvane/zindle/IntRef", none, "I"), nullptr); },
     "java/lang/NoSuchFieldException", "Get FieldID of (I) korvane/zindle/IntRef.(null)"},
    {"FieldIdSignature",
     [](JNIEnv *env) { EXPECT_EQ(getFieldId(env, "korvane/zindle/IntRef", "value", none), nullptr); },
     "java/lang/NoSuchFieldException", "Get FieldID of ((null)) korvane/zindle/IntRef.value"},
    {"FieldIdOfClassRefNames",
     [](JNIEnv *env) {
         withClass(env, "korvane/zindle/IntRef",
                   [&](jclass cls) { EXPECT_EQ(getFieldIdOfClassRef(env, cls, none, none, "I"), nullptr); });
     },
     "java/lang/NoSuchFieldException", "Get FieldID of (I) (null).(null)"},
    {"MethodIdOfClassRefName",
     [](JNIEnv *env) {
         withClass(env, "korvane/zindle/NativeErrorException",
                   [&](jclass cls) { EXPECT_EQ(getMethodIdOfClassRef(env, cls, "a/B", none, "(I)V"), nullptr); });
     },
     "java/lang/NoSuchMethodException", "Get MethodID of ((I)V) a/B.(null)"},
    {"MethodIdOfClassRefSignature",
     [](JNIEnv *env) {
         withClass(env, "korvane/zindle/NativeErrorException",
                   [&](jclass cls) { EXPECT_EQ(getMethodIdOfClassRef(env, cls, none, "<init>", none), nullptr); });
     },
     "java/lang/NoSuchMethodException", "Get MethodID of ((null)) (null).<init>"},
};

class NullTexts : public FakeJniTest, public ::testing::WithParamInterface<NullText> {};

// With the cache filled, and before it is (the class then found by name).
TEST_P(NullTexts, GiveTheHelpersExceptionAndNoNullReachesJni) {
    const NullText &c = GetParam();
    for (bool initialised : {true, false}) {
        SCOPED_TRACE(initialised ? "cache filled" : "cache empty");
        resetLibraryState();
        if (initialised) initExceptions(env);
        ASSERT_EQ(jni.pending(), nullptr);
        c.call(env);
        ASSERT_EQ(jni.pendingClass(), c.exception);
        EXPECT_EQ(jni.pending()->nullMessage, c.message == nullptr);
        if (c.message != nullptr) EXPECT_EQ(jni.pendingMessage(), c.message);
        EXPECT_EQ(jni.pending()->cause, nullptr);
        jni.clearPending();
    }
}

INSTANTIATE_TEST_SUITE_P(Helpers, NullTexts, ::testing::ValuesIn(nullTexts),
                         [](const ::testing::TestParamInfo<NullText> &info) { return info.param.name; });

// A null class name given only for messages does not stop the lookup.
TEST_F(FakeJniTest, ANullClassNameForMessagesOnlyStillFindsTheMember) {
    withClass(env, "korvane/zindle/IntRef", [&](jclass cls) {
        EXPECT_EQ(jni.memberOf(getFieldIdOfClassRef(env, cls, none, "value", "I")), "korvane/zindle/IntRef.value:I");
    });
    withClass(env, "korvane/zindle/NativeErrorException", [&](jclass cls) {
        EXPECT_NE(getMethodIdOfClassRef(env, cls, none, "<init>", "(I)V"), nullptr);
    });
    EXPECT_EQ(jni.pending(), nullptr);
}

// A null message with a cause: the exception has a null message and the cause.
TEST_F(FakeJniTest, ANullMessageKeepsTheCause) {
    for (bool initialised : {true, false}) {
        SCOPED_TRACE(initialised ? "cache filled" : "cache empty");
        resetLibraryState();
        if (initialised) initExceptions(env);
        jni.raise("java/lang/NoClassDefFoundError", "the JVM's error");
        jthrowable cause = env->ExceptionOccurred();
        env->ExceptionClear();
        zindle::throwClassNotFound(env, nullptr, cause);
        env->DeleteLocalRef(cause);
        ASSERT_EQ(jni.pendingClass(), "java/lang/ClassNotFoundException");
        EXPECT_TRUE(jni.pending()->nullMessage);
        ASSERT_NE(jni.pending()->cause, nullptr);
        EXPECT_EQ(jni.pending()->cause->message, "the JVM's error");
        EXPECT_EQ(jni.count("NewStringUTF"), 0);
        jni.clearPending();
        jni.clearCalls();
    }
}

}  // namespace
