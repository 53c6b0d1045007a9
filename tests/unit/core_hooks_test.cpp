// SPDX-License-Identifier: Apache-2.0
// The core module's hooks, with a JavaVM that hands out a fake environment.
#include <gtest/gtest.h>

#include "fake_jni_test.h"

extern "C" {
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *reserved);
JNIEXPORT void JNICALL JNI_OnUnload(JavaVM *vm, void *reserved);
}

namespace {

class CoreHooks : public FakeJniTest {
protected:
    fakejni::FakeVm vm{jni};
};

TEST_F(CoreHooks, RefusedEnvironmentGivesMinusOneAndInitialisesNothing) {
    for (jint refusal : {JNI_EVERSION, JNI_EDETACHED, JNI_ERR}) {
        vm.refuseGetEnv(refusal);
        EXPECT_EQ(JNI_OnLoad(vm.vm(), nullptr), JNI_ERR);
        EXPECT_EQ(jni.calls(), std::vector<std::string>{});
        EXPECT_EQ(korvane_zindle_IntRef_value_ID, nullptr);
    }
}

TEST_F(CoreHooks, LoadAsksForJni14AndInitialisesTheCommonLibrary) {
    EXPECT_EQ(JNI_OnLoad(vm.vm(), nullptr), 0x00010004);
    EXPECT_EQ(vm.lastRequestedVersion(), 0x00010004);
    EXPECT_EQ(jni.pending(), nullptr);
    EXPECT_NE(korvane_zindle_IntRef_value_ID, nullptr);
    EXPECT_NE(zindle::exceptionCache[zindle::NativeErrorExceptionClass], nullptr);
}

TEST_F(CoreHooks, LoadSucceedsWithTheInitialisationFailurePending) {
    jni.removeClass("korvane/zindle/IntRef");
    EXPECT_EQ(JNI_OnLoad(vm.vm(), nullptr), 0x00010004);
    EXPECT_EQ(jni.pendingClass(), "java/lang/ClassNotFoundException");
    EXPECT_EQ(jni.pendingMessage(), "korvane/zindle/IntRef");
}

TEST_F(CoreHooks, UnloadChangesNothing) {
    JNI_OnLoad(vm.vm(), nullptr);
    void *cache[zindle::exceptionCacheSize];
    memcpy(cache, zindle::exceptionCache, sizeof cache);
    jfieldID intId = korvane_zindle_IntRef_value_ID;
    jni.clearCalls();
    JNI_OnUnload(vm.vm(), nullptr);
    EXPECT_EQ(memcmp(cache, zindle::exceptionCache, sizeof cache), 0);
    EXPECT_EQ(korvane_zindle_IntRef_value_ID, intId);
    EXPECT_EQ(jni.calls(), std::vector<std::string>{});
    EXPECT_EQ(vm.getEnvCalls(), 1);
}

}  // namespace
