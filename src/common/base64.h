#pragma once
// Base64 of texts (RFC 4648 alphabet), for SMTP AUTH LOGIN and encoded attachment names.

#include <string>
#include <string_view>

namespace brastovel::common {

// Three bytes to four characters, the last group padded with "=" to four; no line breaks.
std::string Base64EncodeText(std::string_view text);

// Skips leading blanks, then decodes groups of four characters until the end of the text or a
// group that begins with a blank. A group gives one byte, two when its third character is not
// "=", three when its fourth is not "=" either. A short last group decodes as if padded (two
// characters give one byte, three give two, one gives none). Characters outside the alphabet are
// not detected: they count as value 0. Never fails.
std::string Base64DecodeText(std::string_view text);

}  // namespace brastovel::common
