/*
 * Converts text byte by byte through a 256-entry table that MakeTable builds at compile time. The
 * table starts as the identity. The 64 positions from 0xC0 to 0xFF are then overwritten from
 * kKoi8rLetters, and the two yo positions get their Windows-1251 bytes. Every other byte maps to
 * itself.
 */
#include "common/koi8r.h"

#include <array>
#include <cstdint>

#include "platform/codepage.h"

namespace brastovel::common {
namespace {

using platform::operator""_cp1251;

// KOI8-R letters 0xC0..0xFF in their order there, as Windows-1251 bytes.
constexpr std::string_view kKoi8rLetters =
    "юабцдефгхийклмнопярстужвьызшэщчъЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ"_cp1251;
constexpr std::uint8_t kKoi8rSmallYo = 0xA3;
constexpr std::uint8_t kKoi8rCapitalYo = 0xB3;

constexpr std::array<char, 256> MakeTable() {
    std::array<char, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(i);
    for (std::size_t i = 0; i < kKoi8rLetters.size(); ++i) table[0xC0 + i] = kKoi8rLetters[i];
    table[kKoi8rSmallYo] = "ё"_cp1251[0];
    table[kKoi8rCapitalYo] = "Ё"_cp1251[0];
    return table;
}

constexpr std::array<char, 256> kTable = MakeTable();
static_assert(kKoi8rLetters.size() == 64);

}  // namespace

std::string Koi8rToWin1251(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = kTable[static_cast<std::uint8_t>(c)];
    return out;
}

}  // namespace brastovel::common
