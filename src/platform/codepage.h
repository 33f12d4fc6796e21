#pragma once
// Windows-1251 is the system's text encoding; the operating system speaks UTF-8.
// Conversion happens at that boundary only (file names, command lines, screen).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brastovel::platform {

// Unicode code points of the Windows-1251 bytes 0x80..0xFF. 0x98 is unassigned in the code page;
// it maps to U+0098 so that every byte has a form and survives a round trip.
inline constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0: А..Я
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0: а..я
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// The byte used for a character that has no Windows-1251 form, as the original platform's
// conversion does by default.
inline constexpr char kUnmappable = '?';

constexpr char Cp1251FromCodePoint(char32_t cp) {
    if (cp < 0x80) return static_cast<char>(cp);
    for (std::size_t i = 0; i < kCp1251High.size(); ++i)
        if (kCp1251High[i] == cp) return static_cast<char>(0x80 + i);
    return kUnmappable;
}

// Decodes one UTF-8 sequence at s[pos], advancing pos. A malformed sequence yields U+FFFD
// (which has no Windows-1251 form) and consumes one byte.
constexpr char32_t NextCodePoint(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || pos + length > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    pos += length;
    return cp;
}

// UTF-8 to Windows-1251. Characters without a Windows-1251 form, and malformed UTF-8 bytes,
// become '?'.
std::string Cp1251FromUtf8(std::string_view utf8);

// Windows-1251 to UTF-8; total, every byte has a form.
std::string Utf8FromCp1251(std::string_view cp1251);

namespace detail {

template <std::size_t N>
struct Utf8Literal {
    char bytes[N]{};
    consteval Utf8Literal(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) bytes[i] = text[i];
    }
};

template <std::size_t N>
struct Cp1251Text {
    char bytes[N]{};
    std::size_t size = 0;
};

template <Utf8Literal Text>
consteval auto ConvertLiteral() {
    constexpr std::size_t kCapacity = sizeof(Text.bytes);
    Cp1251Text<kCapacity> out;
    const std::string_view in(Text.bytes, kCapacity - 1);
    for (std::size_t pos = 0; pos < in.size();) {
        const char32_t cp = NextCodePoint(in, pos);
        const char c = Cp1251FromCodePoint(cp);
        if (c == kUnmappable && cp != U'?') throw "text has no Windows-1251 form";
        out.bytes[out.size++] = c;
    }
    return out;
}

template <Utf8Literal Text>
inline constexpr auto kConverted = ConvertLiteral<Text>();

}  // namespace detail

// "Выполнение "_cp1251 is the Windows-1251 form of a fixed text written in UTF-8 in the source,
// converted at compile time. A character without a Windows-1251 form does not compile.
template <detail::Utf8Literal Text>
consteval std::string_view operator""_cp1251() {
    return {detail::kConverted<Text>.bytes, detail::kConverted<Text>.size};
}

}  // namespace brastovel::platform
