// SPDX-License-Identifier: Apache-2.0
// Text reaches the JVM as modified UTF-8 meaning the characters the caller
// passed: the exact bytes each JNI call receives, through every helper that
// hands text on. (The fake also flags any text that is not modified UTF-8
// as a broken JNI rule, in every suite.)
#include <gtest/gtest.h>

#include <string>

#include "fake_jni_test.h"
#include "jni_name.h"
#include "modified_utf8.h"

namespace {

#define FFFD "\xEF\xBF\xBD"

struct Conversion {
    const char *name;
    std::string input;     // what the caller passes
    std::string expected;  // what JNI gets
};

const Conversion conversions[] = {
    {"Ascii", "java/lang/Object", "java/lang/Object"},
    {"TwoByte", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"ThreeByte", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
    {"HighestBmp", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    {"FourByteEmoji", "caf\xC3\xA9-\xF0\x9F\x98\x80.txt", "caf\xC3\xA9-\xED\xA0\xBD\xED\xB8\x80.txt"},
    {"FourByteLetter", "pkg/Name\xF0\x9D\x94\x98", "pkg/Name\xED\xA0\xB5\xED\xB4\x98"},
    {"LowestSupplementary", "\xF0\x90\x80\x80", "\xED\xA0\x80\xED\xB0\x80"},
    {"HighestCodePoint", "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},
    {"SurrogatePairAlreadyEncoded", "a\xED\xA0\xBD\xED\xB8\x80z", "a\xED\xA0\xBD\xED\xB8\x80z"},
    // Converted text: an encoded pair beside a character that needs converting is copied whole.
    {"SurrogatePairAlreadyEncodedThenFourByte", "a\xED\xA0\xBD\xED\xB8\x80z\xF0\x9F\x98\x80",
     "a\xED\xA0\xBD\xED\xB8\x80z\xED\xA0\xBD\xED\xB8\x80"},
    {"EncodedZero", "a\xC0\x80z", "a\xC0\x80z"},
    {"StrayContinuation", "a\x80z", "a" FFFD "z"},
    {"StrayContinuations", "\xBF\x80", FFFD FFFD},
    {"Latin1Byte", "caf\xE9", "caf" FFFD},
    {"Latin1ByteBeforeAscii", "caf\xE9s", "caf" FFFD "s"},
    {"TwoByteCutAtTheEnd", "a\xC3", "a" FFFD},
    {"ThreeByteCutAtTheEnd", "a\xE2\x82", "a" FFFD},
    {"FourByteCutAtTheEnd", "a\xF0\x9F\x98", "a" FFFD},
    {"FourByteCutAfterItsLead", "a\xF0", "a" FFFD},
    {"CutByAscii", "\xF0\x9F" "a\xE2" "b", FFFD "a" FFFD "b"},
    {"CutByAnotherLead", "\xE2\x82\xC3\xA9", FFFD "\xC3\xA9"},
    {"OverlongTwoByte", "\xC1\xBF", FFFD FFFD},
    {"OverlongSlash", "\xC0\xAF", FFFD FFFD},
    {"OverlongThreeByte", "\xE0\x80\xAF", FFFD FFFD FFFD},
    {"OverlongFourByte", "\xF0\x80\x80\xAF", FFFD FFFD FFFD FFFD},
    {"PastTheHighestCodePoint", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
    {"LeadF5", "\xF5\x80z", FFFD FFFD "z"},
    {"LeadF8", "\xF8\x88\x80\x80\x80", FFFD FFFD FFFD FFFD FFFD},
    {"LeadFF", "\xFF" "a", FFFD "a"},
    {"LoneHighSurrogate", "\xED\xA0\xBD" "a", FFFD "a"},
    {"LoneHighSurrogateAtTheEnd", "a\xED\xA0\xBD", "a" FFFD},
    {"LoneLowSurrogate", "\xED\xB8\x80", FFFD},
    {"SurrogatesReversed", "\xED\xB8\x80\xED\xA0\xBD", FFFD FFFD},
    {"HighSurrogateThenFourByte", "\xED\xA0\xBD\xF0\x9F\x98\x80", FFFD "\xED\xA0\xBD\xED\xB8\x80"},
    {"SurrogateCut", "\xED\xA0" "a", FFFD "a"},
};

std::string caseName(const ::testing::TestParamInfo<Conversion> &info) { return info.param.name; }

class Conversions : public FakeJniTest, public ::testing::WithParamInterface<Conversion> {
protected:
    const std::string &input() const { return GetParam().input; }
    const std::string &expected() const { return GetParam().expected; }
    std::vector<std::string> calls(const char *function) const {
        std::vector<std::string> found;
        for (const std::string &call : jni.calls()) {
            if (call.rfind(std::string(function) + " ", 0) == 0) found.push_back(call.substr(strlen(function) + 1));
        }
        return found;
    }
};

TEST_P(Conversions, ReachEveryMessageHelper) {
    initExceptions(env);
    ASSERT_EQ(jni.pending(), nullptr);
    const char *text = input().c_str();
    void (*const helpers[])(JNIEnv *, const char *) = {throw_NotDefinedException, throw_ClassNotFoundException,
                                                       throw_NullPointerException,
                                                       throw_ArrayIndexOutOfBoundsException};
    for (auto helper : helpers) {
        jni.clearPending();
        helper(env, text);
        EXPECT_EQ(jni.pendingMessage(), expected());
    }
    jni.clearPending();
    throw_NoSuchFieldException(env, text, text, "I");
    EXPECT_EQ(jni.pendingMessage(), "Get FieldID of (I) " + expected() + "." + expected());
    jni.clearPending();
    throw_NoSuchMethodException(env, "a/B", text, text);
    EXPECT_EQ(jni.pendingMessage(), "Get MethodID of (" + expected() + ") a/B." + expected());
    jni.clearPending();
    throwException(env, "java/lang/IllegalStateException", "file %s", text);
    EXPECT_EQ(jni.pendingMessage(), "file " + expected());
}

TEST_P(Conversions, ReachEveryLookup) {
    initExceptions(env);
    jni.clearCalls();
    const char *text = input().c_str();
    EXPECT_EQ(getGlobalClassRef(env, text), nullptr);
    EXPECT_EQ(calls("FindClass"), std::vector<std::string>{expected()});
    // The message of the exception built with its cause goes through NewStringUTF.
    EXPECT_EQ(calls("NewStringUTF"), std::vector<std::string>{expected()});
    EXPECT_EQ(jni.pendingMessage(), expected());
    jni.clearPending();
    jni.clearCalls();

    jclass held = jni.localClass("korvane/zindle/IntRef");
    EXPECT_EQ(getFieldIdOfClassRef(env, held, "korvane/zindle/IntRef", text, text), nullptr);
    EXPECT_EQ(calls("GetFieldID").front(), "korvane/zindle/IntRef." + expected() + ":" + expected());
    jni.clearPending();
    jni.clearCalls();
    EXPECT_EQ(getMethodIdOfClassRef(env, held, "korvane/zindle/IntRef", text, text), nullptr);
    EXPECT_EQ(calls("GetMethodID").front(), "korvane/zindle/IntRef." + expected() + ":" + expected());
    jni.clearPending();
    jni.clearCalls();
    env->DeleteLocalRef(held);

    throwException(env, text, "%s", "m");
    EXPECT_EQ(calls("FindClass").front(), expected());
    jni.clearPending();
}

INSTANTIATE_TEST_SUITE_P(Text, Conversions, ::testing::ValuesIn(conversions), caseName);

// A message that needs converting is cut within 1022 bytes, before the first
// character that would not fit whole. Each case: a converted prefix (one
// U+FFFD), `fill` ASCII bytes, then a character whose converted width is
// given; its end would lie at 3 + fill + width.
struct Cut {
    const char *name;
    std::string character;  // as the caller writes it
    std::string converted;  // as JNI gets it
    size_t fill;
};

const Cut cuts[] = {
    {"AsciiEndsAt1022", "z", "z", 1018},
    {"AsciiPastTheLimit", "z", "z", 1019},
    {"TwoByteEndsAt1022", "\xC3\xA9", "\xC3\xA9", 1017},
    {"TwoByteAcrossTheLimit", "\xC3\xA9", "\xC3\xA9", 1018},
    {"ThreeByteEndsAt1022", "\xE2\x82\xAC", "\xE2\x82\xAC", 1016},
    {"ThreeByteAcrossTheLimitByOne", "\xE2\x82\xAC", "\xE2\x82\xAC", 1017},
    {"ThreeByteAcrossTheLimitByTwo", "\xE2\x82\xAC", "\xE2\x82\xAC", 1018},
    {"ReplacementAcrossTheLimit", "\x80", FFFD, 1018},
    {"FourByteEndsAt1022", "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80", 1013},
    {"FourByteWhosePairWouldBeSplit", "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80", 1014},
    {"FourByteAcrossTheLimitByFour", "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80", 1017},
    {"EncodedPairWouldBeSplit", "\xED\xA0\xBD\xED\xB8\x80", "\xED\xA0\xBD\xED\xB8\x80", 1015},
};

class ConvertedCuts : public FakeJniTest, public ::testing::WithParamInterface<Cut> {};

TEST_P(ConvertedCuts, EndOnAWholeCharacterWithin1022Bytes) {
    initExceptions(env);
    const std::string prefix = FFFD + std::string(GetParam().fill, 'a');
    const std::string whole = prefix + GetParam().converted;
    const std::string expected = whole.size() <= 1022 ? whole : prefix;
    throw_NullPointerException(env, ("\x80" + std::string(GetParam().fill, 'a') + GetParam().character).c_str());
    EXPECT_EQ(jni.pendingMessage(), expected);
    jni.clearPending();
    // Formatted: the formatter's text fits (it is shorter); the conversion cuts.
    throwException(env, "java/lang/IllegalStateException", "%s%s", "\x80",
                   (std::string(GetParam().fill, 'a') + GetParam().character).c_str());
    EXPECT_EQ(jni.pendingMessage(), expected);
}

INSTANTIATE_TEST_SUITE_P(Text, ConvertedCuts, ::testing::ValuesIn(cuts),
                         [](const ::testing::TestParamInfo<Cut> &info) { return std::string(info.param.name); });

class Text : public FakeJniTest {};

TEST_F(Text, AMessageThatNeedsNoChangeIsPassedWholeWhateverItsLength) {
    initExceptions(env);
    const std::string message = std::string(3000, 'a') + "\xED\xA0\xBD\xED\xB8\x80";
    throw_NullPointerException(env, message.c_str());
    EXPECT_EQ(jni.pendingMessage(), message);
}

TEST_F(Text, LongNamesAreConvertedWholeWhateverTheirLength) {
    for (size_t characters : {1u, 63u, 64u, 65u, 1000u}) {  // 6 bytes each once converted; the stack holds 255
        std::string name = "pkg/";
        std::string converted = "pkg/";
        for (size_t i = 0; i < characters; ++i) {
            name += "\xF0\x9D\x94\x98";
            converted += "\xED\xA0\xB5\xED\xB4\x98";
        }
        jni.clearCalls();
        EXPECT_EQ(getGlobalClassRef(env, name.c_str()), nullptr);
        ASSERT_FALSE(jni.calls().empty());
        EXPECT_EQ(jni.calls().front(), "FindClass " + converted) << characters;
        jni.clearPending();
    }
}

// A converted length is counted without wrapping: past what a size_t counts
// (2^32 - 1 on a 32-bit target, reached with about 1.4 GB of bytes that each
// become U+FFFD) the count fails, and the name is reported as too long for
// memory instead of being written past a buffer that a wrapped count sized.
TEST(ConvertedLength, FailsInsteadOfWrapping) {
    struct Step {
        size_t length, width, limit;
        bool fits;
    };
    const size_t max32 = 0xFFFFFFFFu;
    const Step steps[] = {
        {0, 3, 4, true},                           // three bytes and the terminator
        {0, 3, 3, false},                          // no room for the terminator
        {max32 - 4, 3, max32, true},               // 2^32 - 2 bytes of text and the terminator
        {max32 - 3, 3, max32, false},              // 2^32 - 1 bytes of text: the terminator wraps
        {max32 - 1, 6, max32, false},              // a surrogate pair wraps to a small length
        {max32, 0, max32, false},                  // already at the limit
        {SIZE_MAX - 7, 6, SIZE_MAX, true},
        {SIZE_MAX - 6, 6, SIZE_MAX, false},
    };
    for (const Step &step : steps) {
        size_t length = step.length;
        EXPECT_EQ(zindle::addConvertedWidth(length, step.width, step.limit), step.fits)
            << step.length << " + " << step.width << " within " << step.limit;
        EXPECT_EQ(length, step.fits ? step.length + step.width : step.length);
    }

    // The whole count, with a limit small enough to reach: 85 bytes that
    // each become U+FFFD take 255 bytes and a terminator.
    for (size_t count : {84u, 85u, 86u, 200u}) {
        const std::string text(count, '\xFF');
        size_t length = 0;
        const bool fits = zindle::modifiedUtf8Length(text.c_str(), length, 256);
        EXPECT_EQ(fits, count <= 85) << count;
        if (fits) EXPECT_EQ(length, 3 * count);
    }
    size_t length = 0;
    EXPECT_TRUE(zindle::modifiedUtf8Length("pkg/Name\xF0\x9D\x94\x98", length));
    EXPECT_EQ(length, 14u);
}

TEST(JniName, NeedsNoCopyForTextThatNeedsNoChange) {
    const char *valid = "korvane/zindle/\xC3\xA9\xED\xA0\xB5\xED\xB4\x98\xC0\x80";
    const zindle::JniName name(valid);
    EXPECT_EQ(name.get(), valid);
    const zindle::JniName none(nullptr);
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_FALSE(none.failed());
}

}  // namespace
