#pragma once
// KOI8-R to Windows-1251 for encoded attachment names.

#include <string>
#include <string_view>

namespace brastovel::common {

// Replaces each of the 66 Cyrillic letters of KOI8-R (А..я, Ё, ё) by the same letter in
// Windows-1251; every other byte stays as it is. Never fails.
std::string Koi8rToWin1251(std::string_view text);

}  // namespace brastovel::common
