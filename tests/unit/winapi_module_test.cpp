// SPDX-License-Identifier: Apache-2.0
// The Windows API module: its hooks touch nothing of the common library and
// every probe answers false.
#include <gtest/gtest.h>

#include "fake_jni_test.h"

extern "C" {
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *reserved);
JNIEXPORT void JNICALL JNI_OnUnload(JavaVM *vm, void *reserved);
#define ZINDLE_DECLARE_PROBE(name) JNIEXPORT jboolean JNICALL name(JNIEnv *, jclass);
#define ZINDLE_PROBES(X)                                          \
    X(Java_korvane_zindle_winapi_Winnt_HAVE_1WINNT_1H)            \
    X(Java_korvane_zindle_winapi_Winbase_HAVE_1WINBASE_1H)        \
    X(Java_korvane_zindle_winapi_Winreg_HAVE_1WINREG_1H)          \
    X(Java_korvane_zindle_winapi_Winerror_HAVE_1WINERR_1H)        \
    X(Java_korvane_zindle_winapi_Synchapi_HAVE_1SYNCHAPI_1H)      \
    X(Java_korvane_zindle_winapi_Fileapi_HAVE_1FILEAPI_1H)        \
    X(Java_korvane_zindle_winapi_Ioapiset_HAVE_1IOAPISET_1H)      \
    X(Java_korvane_zindle_winapi_ProcessEnv_HAVE_1PROCESSENV_1H)
ZINDLE_PROBES(ZINDLE_DECLARE_PROBE)
}

namespace {

#define ZINDLE_PROBE_ENTRY(name) name,
jboolean (*const probes[])(JNIEnv *, jclass) = {ZINDLE_PROBES(ZINDLE_PROBE_ENTRY)};

class WinapiModule : public FakeJniTest {
protected:
    fakejni::FakeVm vm{jni};
};

TEST_F(WinapiModule, LoadLeavesTheCommonLibraryUntouched) {
    EXPECT_EQ(JNI_OnLoad(vm.vm(), nullptr), 0x00010004);
    EXPECT_EQ(vm.lastRequestedVersion(), 0x00010004);
    JNI_OnUnload(vm.vm(), nullptr);
    EXPECT_EQ(jni.calls(), std::vector<std::string>{});
    for (jfieldID *id : referenceHolderIds) EXPECT_EQ(*id, nullptr);
    for (void *entry : zindle::exceptionCache) EXPECT_EQ(entry, nullptr);
}

TEST_F(WinapiModule, RefusedEnvironmentGivesMinusOne) {
    vm.refuseGetEnv(JNI_EVERSION);
    EXPECT_EQ(JNI_OnLoad(vm.vm(), nullptr), JNI_ERR);
}

TEST_F(WinapiModule, EveryProbeAnswersFalseOnEveryCall) {
    for (auto probe : probes) {
        EXPECT_EQ(probe(jni.env(), nullptr), JNI_FALSE);
        EXPECT_EQ(probe(jni.env(), nullptr), JNI_FALSE);
    }
    EXPECT_EQ(jni.calls(), std::vector<std::string>{});
}

}  // namespace
