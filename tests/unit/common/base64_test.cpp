/*
 * Checks the text Base64 codec: encoding pads the last short group with '=', decoding reverses it,
 * stops at a blank after the first group and accepts short or unpadded input, and every byte value
 * survives a round trip.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

namespace brastovel::common {
namespace {

TEST(Base64, EncodePadsTheLastGroup) {
    struct Case {
        std::string_view text;
        std::string_view encoded;
    };
    // Lengths 0 to 6 cover each remainder modulo 3: one leftover byte gives two characters and
    // '==', two give three and '='. The three-byte case is built with an explicit length so that
    // its zero byte is kept.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\xFF\xFE\x00", 3), "//4A"},
        {"user@example.com", "dXNlckBleGFtcGxlLmNvbQ=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64EncodeText(c.text), c.encoded) << c.text;
        EXPECT_EQ(Base64DecodeText(c.encoded), c.text) << c.encoded;
    }
}

TEST(Base64, DecodeStopsAtABlankBetweenGroups) {
    struct Case {
        std::string_view encoded;
        std::string_view text;
    };
    const Case cases[] = {
        {"   Zm9v", "foo"},    // leading blanks are skipped
        {"Zm9v YmFy", "foo"},  // a blank after the first group ends the text
        {"Zg== Zm9v", "f"},
        {"Zm9vYmFy ", "foobar"},
        {"Zm9", "fo"},  // a short last group decodes as if padded
        {"Zm", "f"},
        {"Z", ""},
        {"", ""},
        {"  ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Base64DecodeText(c.encoded), c.text) << c.encoded;
    EXPECT_EQ(Base64DecodeText("!!!!").size(), 3u) << "characters outside the alphabet are not detected";
}

TEST(Base64, EveryByteSurvivesRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // 254, 255 and 256 bytes leave 2, 0 and 1 bytes in the last group, so each padding form is
    // used on the full byte range.
    for (std::size_t length : {254u, 255u, 256u}) {
        const std::string text = all.substr(0, length);
        EXPECT_EQ(Base64DecodeText(Base64EncodeText(text)), text);
    }
}

}  // namespace
}  // namespace brastovel::common
