/*
 * Checks conversion between UTF-8 and the single-byte cp1251 form: a literal converted in a
 * constant expression, a round trip over every byte value, and replacement of characters that have
 * no cp1251 form.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace brastovel::platform {
namespace {

TEST(Codepage, LiteralIsConvertedAtCompileTime) {
    constexpr std::string_view text = "Ёж ё №1"_cp1251;
    // The static_assert only compiles if the literal is a constant, and its size of 7 shows each
    // of the seven characters became one byte.
    static_assert(text.size() == 7);
    EXPECT_EQ(text, std::string_view("\xA8\xE6 \xB8 \xB9" "1"));
}

TEST(Codepage, EveryByteSurvivesRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Cp1251FromUtf8(Utf8FromCp1251(all)), all);
}

TEST(Codepage, CharactersWithoutFormBecomeQuestionMarks) {
    struct Case {
        std::string_view utf8;
        std::string_view cp1251;
    };
    const Case cases[] = {
        {"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"日本", "??"},
        {"a\xFF" "b", "a?b"},            // malformed byte
        {"\xD0", "?"},                    // truncated sequence
        {"€ – ™", "\x88 \x96 \x99"},
    };
    for (const auto& c : cases) EXPECT_EQ(Cp1251FromUtf8(c.utf8), c.cp1251) << c.utf8;
}

}  // namespace
}  // namespace brastovel::platform
