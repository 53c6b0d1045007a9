// SPDX-License-Identifier: Apache-2.0
// The Windows API module's load hook: its only JNI call is GetEnv.
#include "fault_harness.h"

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *reserved);

namespace fault {
namespace {

Report loadWinapi(Run &run) {
    fakejni::FakeVm vm(run.jni);
    const jint version = JNI_OnLoad(vm.vm(), nullptr);
    if (version == JNI_ERR) return Report::ErrorResult;
    EXPECT_EQ(version, JNI_VERSION_1_4);
    EXPECT_EQ(run.jni.calls(), std::vector<std::string>{});
    return Report::Success;
}

const EntryPoint hooks[] = {
    {"winapi_JNI_OnLoad_fresh", freshLibrary, {}, loadWinapi, Report::Success},
    {"winapi_JNI_OnLoad_initialised", initialisedLibrary, {}, loadWinapi, Report::Success},
};

INSTANTIATE_TEST_SUITE_P(Winapi, FaultPoints, ::testing::ValuesIn(hooks), entryPointName);

}  // namespace
}  // namespace fault
