/*
 * Implements the password cipher and its stored form. Apply runs the byte stream for both
 * directions; the only difference between them is which byte feeds the state. StoredPasswordForm
 * wraps cipher text that a profile line could not keep in a marked, quoted hexadecimal form, and
 * CipherFromStoredForm unwraps it after reading.
 */
#include "common/password.h"

#include <stdexcept>

namespace brastovel::common {
namespace {

constexpr std::uint16_t kMultiplier = 47302;
constexpr std::uint16_t kIncrement = 1271;
constexpr char kMarker = ' ';
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

enum class Direction : int { Encipher, Decipher };

std::string Apply(std::string_view input, std::uint16_t key, Direction direction) {
    // The length check comes before any output is built, in both directions.
    if (input.size() > kMaxPasswordLength) throw std::length_error("Password is longer than 255 characters");
    std::string output(input.size(), '\0');
    std::uint16_t state = key;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto in = static_cast<std::uint8_t>(input[i]);
        const auto out = static_cast<std::uint8_t>(in ^ (state >> 8));
        output[i] = static_cast<char>(out);
        // Feeding the cipher byte in both directions keeps the two states equal, so deciphering
        // with the same key undoes enciphering.
        const std::uint8_t cipherByte = direction == Direction::Encipher ? out : in;
        // The sum is computed in int and cast back, which reduces it modulo 65536.
        state = static_cast<std::uint16_t>((cipherByte + state) * kMultiplier + kIncrement);
    }
    return output;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// True when a profile value carries the text unchanged.
bool IsSafeValue(std::string_view text) {
    // An empty cipher text is stored as an empty value and reads back empty.
    if (text.empty()) return true;
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos) return false;
    if (IsBlank(text.front()) || IsBlank(text.back())) return false;
    const bool quoted =
        text.size() >= 2 && text.front() == text.back() && (text.front() == '"' || text.front() == '\'');
    return !quoted;
}

int HexValue(char c) {
    // Lowercase letters become uppercase before the lookup, so both cases decode.
    const std::size_t index = kHexDigits.find(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
    return index == kHexDigits.npos ? -1 : static_cast<int>(index);
}

}  // namespace

std::string EncipherPassword(std::string_view plain, std::uint16_t key) {
    return Apply(plain, key, Direction::Encipher);
}

std::string DecipherPassword(std::string_view cipher, std::uint16_t key) {
    return Apply(cipher, key, Direction::Decipher);
}

std::string StoredPasswordForm(std::string_view cipher) {
    if (IsSafeValue(cipher)) return std::string(cipher);
    // Example: a cipher of the single byte 0x0D is stored as a quoted blank followed by 0D, and
    // reads back without the quotes as " 0D".
    std::string stored = "\"";
    stored += kMarker;
    for (const char c : cipher) {
        const auto byte = static_cast<std::uint8_t>(c);
        stored += kHexDigits[byte >> 4];
        stored += kHexDigits[byte & 0xF];
    }
    return stored + "\"";
}

std::string CipherFromStoredForm(std::string_view stored) {
    // A marked value holds the blank plus two digits per byte, so its length is odd and at least
    // 3; any other value is plain cipher text.
    if (stored.size() < 3 || stored.front() != kMarker || stored.size() % 2 == 0) return std::string(stored);
    std::string cipher;
    for (std::size_t i = 1; i < stored.size(); i += 2) {
        const int high = HexValue(stored[i]);
        const int low = HexValue(stored[i + 1]);
        // One bad digit makes the whole value count as plain cipher bytes; nothing is half
        // decoded.
        if (high < 0 || low < 0) return std::string(stored);
        cipher += static_cast<char>(high * 16 + low);
    }
    return cipher;
}

}  // namespace brastovel::common
