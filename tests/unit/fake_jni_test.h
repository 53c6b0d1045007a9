// SPDX-License-Identifier: Apache-2.0
// The fixture of the fake-JNIEnv suites: a fresh library state and a fake
// environment per test, and after each test no JNI rule broken, no local
// reference left and no frame left pushed.
#ifndef ZINDLE_TESTS_FAKE_JNI_TEST_H
#define ZINDLE_TESTS_FAKE_JNI_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_jni.h"
#include "library_state.h"

class FakeJniTest : public ::testing::Test {
protected:
    void SetUp() override { resetLibraryState(); }
    void TearDown() override {
        EXPECT_EQ(jni.violations(), std::vector<std::string>{});
        EXPECT_EQ(jni.liveLocalRefs(), 0);
        EXPECT_EQ(jni.framesPushed(), 0u);
    }
    fakejni::FakeJni jni;
    JNIEnv *env = jni.env();
};

#endif
