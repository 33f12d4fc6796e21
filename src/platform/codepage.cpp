/*
 * Converts text between UTF-8 and Windows-1251 with the header's table. The UTF-8 side decodes
 * code points and maps each one to a single byte; the other side expands each byte into one, two
 * or three UTF-8 bytes.
 */
#include "platform/codepage.h"

namespace brastovel::platform {

std::string Cp1251FromUtf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) out += Cp1251FromCodePoint(NextCodePoint(utf8, pos));
    return out;
}

std::string Utf8FromCp1251(std::string_view cp1251) {
    std::string out;
    out.reserve(cp1251.size() * 2);
    for (const char c : cp1251) {
        const auto byte = static_cast<unsigned char>(c);
        // For example, byte 0xC0 maps to U+0410, which is written as D0 90.
        const char32_t cp = byte < 0x80 ? byte : kCp1251High[byte - 0x80];
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace brastovel::platform
