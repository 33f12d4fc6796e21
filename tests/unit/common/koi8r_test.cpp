/*
 * Checks Koi8rToWin1251 byte by byte: the 66 Cyrillic letters are recoded and every other byte
 * passes through unchanged.
 */
#include "common/koi8r.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace brastovel::common {
namespace {

using platform::operator""_cp1251;

// The 66 letters in alphabetical order, as KOI8-R bytes (RFC 1489) and in Windows-1251.
constexpr std::string_view kKoi8r =
    "\xE1\xE2\xF7\xE7\xE4\xE5\xB3\xF6\xFA\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF0\xF2\xF3\xF4\xF5\xE6\xE8\xE3\xFE\xFB"
    "\xFD"
    "\xFF\xF9\xF8\xFC\xE0\xF1"
    "\xC1\xC2\xD7\xC7\xC4\xC5\xA3\xD6\xDA\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD2\xD3\xD4\xD5\xC6\xC8\xC3\xDE\xDB"
    "\xDD"
    "\xDF\xD9\xD8\xDC\xC0\xD1";
// Both tables list the letters in the same order, so the i-th byte of kKoi8r must become the i-th
// byte of this one. The static_assert keeps their lengths equal.
constexpr std::string_view kWindows1251 =
    "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя"_cp1251;

TEST(Koi8r, AllSixtySixLettersAreRecoded) {
    static_assert(kKoi8r.size() == 66 && kWindows1251.size() == 66);
    EXPECT_EQ(Koi8rToWin1251(kKoi8r), kWindows1251);
}

TEST(Koi8r, EveryOtherByteStays) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // Letter bytes are skipped; the other 190 byte values, ASCII included, must each map to
        // themselves.
        if (kKoi8r.find(c) != std::string_view::npos) continue;
        EXPECT_EQ(Koi8rToWin1251(std::string(1, c)), std::string(1, c)) << b;
    }
    EXPECT_EQ(Koi8rToWin1251("Report_2024-05 (final).txt"), "Report_2024-05 (final).txt");
}

}  // namespace
}  // namespace brastovel::common
