// SPDX-License-Identifier: Apache-2.0
// Throw helpers: the cached class when there is one, a lookup by name when
// there is none, and never a null class handed to the JVM.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_jni_test.h"

namespace {

class Throw : public FakeJniTest {
protected:
    void initialise() {
        initExceptions(env);
        ASSERT_EQ(jni.pending(), nullptr);
        jni.clearCalls();
    }
};

struct MessageThrow {
    const char *name;
    void (*raise)(JNIEnv *);
    const char *exception;
    const char *message;
};

void notDefined(JNIEnv *env) { throw_NotDefinedException(env, "no such thing"); }
void classNotFound(JNIEnv *env) { throw_ClassNotFoundException(env, "a/b/C"); }
void nullPointer(JNIEnv *env) { throw_NullPointerException(env, "null handle"); }
void outOfBounds(JNIEnv *env) { throw_ArrayIndexOutOfBoundsException(env, "index 7"); }
void noSuchField(JNIEnv *env) { throw_NoSuchFieldException(env, "a/b/C", "count", "I"); }
void noSuchMethod(JNIEnv *env) { throw_NoSuchMethodException(env, "a/b/C", "run", "()V"); }

const MessageThrow messageThrows[] = {
    {"NotDefined", notDefined, "korvane/zindle/NotDefinedException", "no such thing"},
    {"ClassNotFound", classNotFound, "java/lang/ClassNotFoundException", "a/b/C"},
    {"NullPointer", nullPointer, "java/lang/NullPointerException", "null handle"},
    {"ArrayIndexOutOfBounds", outOfBounds, "java/lang/ArrayIndexOutOfBoundsException", "index 7"},
    {"NoSuchField", noSuchField, "java/lang/NoSuchFieldException", "Get FieldID of (I) a/b/C.count"},
    {"NoSuchMethod", noSuchMethod, "java/lang/NoSuchMethodException", "Get MethodID of (()V) a/b/C.run"},
};

class MessageThrows : public Throw, public ::testing::WithParamInterface<MessageThrow> {};

TEST_P(MessageThrows, UseTheCachedClassWithoutALookup) {
    initialise();
    GetParam().raise(env);
    EXPECT_EQ(jni.calls(), std::vector<std::string>{std::string("ThrowNew ") + GetParam().exception + ": " +
                                                   GetParam().message});
    EXPECT_EQ(jni.pendingClass(), GetParam().exception);
}

TEST_P(MessageThrows, LookTheClassUpByNameBeforeInitialisation) {
    GetParam().raise(env);
    EXPECT_EQ(jni.count("FindClass"), 1);
    EXPECT_EQ(jni.pendingClass(), GetParam().exception);
    EXPECT_EQ(jni.pendingMessage(), GetParam().message);
}

TEST_P(MessageThrows, LeaveTheLookupErrorWhenTheClassIsMissing) {
    jni.removeClass(GetParam().exception);
    GetParam().raise(env);
    EXPECT_EQ(jni.count("ThrowNew"), 0);
    EXPECT_EQ(jni.pendingClass(), "java/lang/NoClassDefFoundError");
}

INSTANTIATE_TEST_SUITE_P(Helpers, MessageThrows, ::testing::ValuesIn(messageThrows),
                         [](const ::testing::TestParamInfo<MessageThrow> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(Throw, NativeErrorCarriesTheErrorNumberAsConstructorArgument) {
    for (int errorNumber : {12, 0, -1}) {
        initialise();
        throw_NativeErrorException(env, errorNumber);
        EXPECT_EQ(jni.calls(), (std::vector<std::string>{"NewObject korvane/zindle/NativeErrorException",
                                                         "Throw korvane/zindle/NativeErrorException",
                                                         "DeleteLocalRef korvane/zindle/NativeErrorException"}));
        ASSERT_NE(jni.pending(), nullptr);
        EXPECT_TRUE(jni.pending()->hasInt);
        EXPECT_EQ(jni.pending()->intArgument, errorNumber);
        jni.clearPending();
    }
}

TEST_F(Throw, NativeErrorBeforeInitialisationLooksUpClassAndConstructor) {
    throw_NativeErrorException(env, 5);
    EXPECT_EQ(jni.count("FindClass"), 1);
    EXPECT_EQ(jni.count("GetMethodID"), 1);
    ASSERT_EQ(jni.pendingClass(), "korvane/zindle/NativeErrorException");
    EXPECT_EQ(jni.pending()->intArgument, 5);
}

TEST_F(Throw, NativeErrorWithoutItsClassOrConstructorLeavesTheLookupError) {
    jni.removeMember("korvane/zindle/NativeErrorException", "<init>", "(I)V");
    throw_NativeErrorException(env, 12);
    EXPECT_EQ(jni.pendingClass(), "java/lang/NoSuchMethodError");

    jni.clearPending();
    jni.removeClass("korvane/zindle/NativeErrorException");
    throw_NativeErrorException(env, 12);
    EXPECT_EQ(jni.pendingClass(), "java/lang/NoClassDefFoundError");
    EXPECT_EQ(jni.count("NewObject"), 0);
}

TEST_F(Throw, NativeErrorWhoseObjectCannotBeBuiltLeavesThatError) {
    initialise();
    jni.failFallibleCall(1);  // NewObject
    throw_NativeErrorException(env, 12);
    EXPECT_EQ(jni.count("Throw"), 0);
    EXPECT_EQ(jni.pendingClass(), "java/lang/OutOfMemoryError");
}

TEST_F(Throw, ThrowExceptionFormatsAndReleasesItsFrame) {
    throwException(env, "java/lang/IllegalArgumentException", "bad %s: %d%%", "size", -3);
    EXPECT_EQ(jni.calls(), (std::vector<std::string>{
                               "PushLocalFrame 10", "FindClass java/lang/IllegalArgumentException",
                               "FindClass java/lang/Throwable",
                               "IsAssignableFrom java/lang/IllegalArgumentException to java/lang/Throwable",
                               "ThrowNew java/lang/IllegalArgumentException: bad size: -3%", "PopLocalFrame null"}));
    EXPECT_EQ(jni.pendingClass(), "java/lang/IllegalArgumentException");
}

TEST_F(Throw, ThrowExceptionLooksTheClassUpOnEveryCall) {
    initialise();
    throwException(env, "java/lang/NullPointerException", "x");
    jni.clearPending();
    throwException(env, "java/lang/NullPointerException", "x");
    EXPECT_EQ(std::count(jni.calls().begin(), jni.calls().end(), "FindClass java/lang/NullPointerException"), 2);
}

// ThrowNew with a class that is no Throwable would crash the JVM.
TEST_F(Throw, ThrowExceptionWithANonThrowableClassRaisesIllegalArgument) {
    throwException(env, "java/lang/String", "%s", "not thrown");
    EXPECT_EQ(jni.count("ThrowNew java/lang/String"), 0);
    EXPECT_EQ(jni.pendingClass(), "java/lang/IllegalArgumentException");
    EXPECT_EQ(jni.pendingMessage(), "throwException: java/lang/String is not a Throwable");
}

TEST_F(Throw, ThrowExceptionWithAMissingClassLeavesOnlyTheLookupError) {
    throwException(env, "no/such/Error", "%s", "lost");
    EXPECT_EQ(jni.count("ThrowNew"), 0);
    EXPECT_EQ(jni.count("PopLocalFrame"), 1);
    EXPECT_EQ(jni.pendingClass(), "java/lang/NoClassDefFoundError");
}

TEST_F(Throw, ThrowExceptionWhoseFrameCannotBePushedPopsNothing) {
    jni.failFallibleCall(1);  // PushLocalFrame
    throwException(env, "java/lang/IllegalStateException", "x");
    EXPECT_EQ(jni.calls(), std::vector<std::string>{"PushLocalFrame 10"});
    EXPECT_EQ(jni.pendingClass(), "java/lang/OutOfMemoryError");
}

TEST_F(Throw, LongMessagesAreCutAtTheBufferLimit) {
    const std::string field(3000, 'f');
    throw_NoSuchFieldException(env, "a/B", field.c_str(), "I");
    EXPECT_EQ(jni.pendingMessage().size(), 1022u);
    EXPECT_EQ(jni.pendingMessage().compare(0, 22, "Get FieldID of (I) a/B"), 0);
}

}  // namespace
