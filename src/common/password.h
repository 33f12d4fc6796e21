#pragma once
// The password cipher of the configuration file, and the stored form of `Passw`.
//
// Cipher: a self-synchronising byte stream cipher over a 16-bit state R (arithmetic modulo
// 65536): R starts as the key; for each byte, out = in XOR (R >> 8), then
// R = (Y + R) * 47302 + 1271, where Y is the cipher-text byte of that position (the byte produced
// when enciphering, the byte read when deciphering). Output and input have the same length.
// Because the state is fed from cipher bytes only, a changed cipher byte disturbs the plain byte
// at its position and at most the next 15: the multiplier is even, so after 16 steps the
// difference has been shifted out of the 16-bit state.
//
// Stored form of `Passw`. The cipher can produce any byte, but a profile value is one line and
// its reader drops surrounding blanks and one pair of matching quotes. So:
// - When the cipher text is safe it is stored as it is, byte for byte, exactly as the original
//   platform stores it; its files read the same.
// - Otherwise (it holds NUL, CR or LF; it begins or ends with a blank; or it begins and ends
//   with the same quote character) it is stored as '"' + ' ' + uppercase hexadecimal of its
//   bytes + '"'. The reader drops the quotes and sees a text that begins with a blank.
// A value that reads back beginning with a blank cannot be a cipher text of the original
// platform that worked: a leading blank survives reading only inside quotes, and a cipher text
// stored inside matching quotes had already lost them on that platform. So the leading blank
// is an unambiguous marker. A marked text whose rest is not valid hexadecimal is taken as
// plain cipher bytes, as the original platform would.

#include <cstdint>
#include <string>
#include <string_view>

namespace brastovel::common {

// The fixed key of both programs.
inline constexpr std::uint16_t kPasswordKey = 52907;

// The longest text the cipher takes.
inline constexpr std::size_t kMaxPasswordLength = 255;

// Both throw std::length_error for a text longer than kMaxPasswordLength; the cipher is not
// defined for it.
std::string EncipherPassword(std::string_view plain, std::uint16_t key);
std::string DecipherPassword(std::string_view cipher, std::uint16_t key);

// The value to store for a cipher text, and the cipher text a stored value (as ReadString gives
// it) stands for.
std::string StoredPasswordForm(std::string_view cipher);
std::string CipherFromStoredForm(std::string_view stored);

}  // namespace brastovel::common
