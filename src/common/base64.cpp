/*
 * Converts text to and from Base64. Encoding packs each run of three bytes into a 24-bit value and
 * emits four alphabet characters. Decoding looks each character up in a table built at compile
 * time and rebuilds the bytes one group of four at a time.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace brastovel::common {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Builds the reverse of kAlphabet: each alphabet character maps to its index, so 'A' gives 0 and
// '/' gives 63.
constexpr std::array<std::uint8_t, 256> MakeValues() {
    std::array<std::uint8_t, 256> values{};  // characters outside the alphabet count as 0
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<std::uint8_t>(kAlphabet[i])] = i;
    return values;
}

constexpr std::array<std::uint8_t, 256> kValues = MakeValues();

// A position past the end of a short group reads as 0, which leaves the missing low bits zero.
std::uint32_t ValueAt(std::string_view group, std::size_t i) {
    return i < group.size() ? kValues[static_cast<std::uint8_t>(group[i])] : 0;
}

// One group of up to four characters; a missing character counts as "=".
void DecodeGroup(std::string_view group, std::string& out) {
    // For "TWE=" the values are 19, 22, 4 and 0 ('=' is outside the alphabet), so bits is
    // 0x4D6100; that yields 'M' and 'a', and the '=' suppresses a third byte.
    const std::uint32_t bits =
        ValueAt(group, 0) << 18 | ValueAt(group, 1) << 12 | ValueAt(group, 2) << 6 | ValueAt(group, 3);
    const bool third = group.size() > 2 && group[2] != '=';
    const bool fourth = third && group.size() > 3 && group[3] != '=';
    // A lone character carries only six bits, less than one byte, so it yields nothing.
    if (group.size() < 2) return;
    out += static_cast<char>(bits >> 16);
    if (third) out += static_cast<char>(bits >> 8 & 0xFF);
    if (fourth) out += static_cast<char>(bits & 0xFF);
}

}  // namespace

std::string Base64EncodeText(std::string_view text) {
    std::string out;
    out.reserve((text.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, text.size() - i);
        std::uint32_t bits = 0;
        // A short last run is padded with zero bytes. For "M", bits is 0x4D0000, which encodes as
        // "TQ==".
        for (std::size_t j = 0; j < 3; ++j)
            bits = bits << 8 | (j < count ? static_cast<std::uint8_t>(text[i + j]) : 0);
        out += kAlphabet[bits >> 18];
        out += kAlphabet[bits >> 12 & 0x3F];
        out += count > 1 ? kAlphabet[bits >> 6 & 0x3F] : '=';
        out += count > 2 ? kAlphabet[bits & 0x3F] : '=';
    }
    return out;
}

std::string Base64DecodeText(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    std::string out;
    // Blanks are checked only where a group starts, so a blank that ends the encoded text also
    // ends the decoding.
    while (!text.empty() && text.front() != ' ') {
        DecodeGroup(text.substr(0, 4), out);
        text.remove_prefix(std::min<std::size_t>(4, text.size()));
    }
    return out;
}

}  // namespace brastovel::common
