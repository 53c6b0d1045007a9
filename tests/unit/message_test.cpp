// SPDX-License-Identifier: Apache-2.0
// Messages cut at the buffer limit never end inside a character.
#include <gtest/gtest.h>

#include <string>

#include "message.h"

namespace {

std::string format(const std::string &text) {
    zindle::MessageBuffer buffer;
    zindle::formatMessage(buffer, "%s", text.c_str());
    return buffer;
}

struct Cut {
    const char *name;
    std::string tail;      // follows 1020 ASCII bytes
    size_t expectedSize;   // of the formatted message
};

class Cuts : public ::testing::TestWithParam<Cut> {};

TEST_P(Cuts, EndOnAWholeCharacter) {
    const std::string message = format(std::string(1020, 'a') + GetParam().tail);
    EXPECT_EQ(message.size(), GetParam().expectedSize);
    EXPECT_EQ(message.compare(0, 1020, std::string(1020, 'a')), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Utf8, Cuts,
    ::testing::Values(
        Cut{"AsciiIsCutAt1022", "bcdef", 1022},
        Cut{"TwoByteCharacterFits", "\xC3\xA9zz", 1022},               // "é" ends exactly at 1022
        Cut{"TwoByteCharacterAcrossTheLimit", "bc\xC3\xA9", 1022},     // "bc" fills 1022
        Cut{"TwoByteCharacterSplit", "b\xC3\xA9" "c", 1021},
        Cut{"ThreeByteCharacterSplitAfterOne", "b\xE2\x82\xAC", 1021},  // "€" would end at 1024
        Cut{"ThreeByteCharacterSplitAfterTwo", "\xE2\x82\xAC", 1020},   // "€" would end at 1023
        Cut{"FourByteCharacterSplit", "\xF0\x9F\x98\x80", 1020},
        Cut{"ModifiedUtf8SurrogatePairSplit", "\xED\xA0\xBD\xED\xB8\x80", 1020},
        Cut{"InvalidTextIsLeftAlone", "\x80\x80\x80\x80", 1022}),
    [](const ::testing::TestParamInfo<Cut> &info) { return std::string(info.param.name); });

TEST(Message, ShortTextIsUnchangedAndFormattingFollowsPrintf) {
    zindle::MessageBuffer buffer;
    zindle::formatMessage(buffer, "(%s) %s.%s %d%%", "I", "a/B", "caf\xC3\xA9", 7);
    EXPECT_STREQ(buffer, "(I) a/B.caf\xC3\xA9 7%");
}

// vsnprintf may fill the buffer and then fail, here on a wide character no
// locale can encode (a width past INT_MAX does the same, slowly): the text
// still ends on a whole character within 1022 bytes.
TEST(Message, AFormatterFailureAfterAFullBufferStillEndsOnAWholeCharacter) {
    const std::string prefix = std::string(1021, 'y') + "\xC3\xA9";  // "é" straddles the limit
    const wchar_t unencodable[] = {static_cast<wchar_t>(0xD800), 0};
    zindle::MessageBuffer buffer;
    zindle::formatMessage(buffer, "%s%ls", prefix.c_str(), unencodable);
    EXPECT_EQ(std::string(buffer), std::string(1021, 'y'));
}

TEST(Message, BufferIsClearedBeyondTheText) {
    zindle::MessageBuffer buffer;
    memset(buffer, 'x', sizeof buffer);
    zindle::formatMessage(buffer, "%s", (std::string(1021, 'a') + "\xC3\xA9").c_str());
    for (size_t i = 1021; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0) << i;
}

}  // namespace
