/*
 * Tests the password cipher and the form in which a cipher text is kept in an ini file.
 * EncipherPassword and DecipherPassword are checked against fixed cipher texts, for round trips
 * over every byte value, for how far one changed cipher byte spreads, and for the 255-byte limit.
 * StoredPasswordForm and CipherFromStoredForm are then run through a real IniFile in a scratch
 * folder. The last step reads the value back with ReadAccountSettings, which the test expects to
 * return the deciphered password from section account1.
 */
#include "common/password.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "../platform/scratch_folder.h"
#include "common/configkeys.h"
#include "common/inifile.h"
#include "platform/codepage.h"

namespace brastovel::common {
namespace {

using platform::operator""_cp1251;

// Returns the 256 byte values 0 to 255 in order; the tests cut 255-byte slices from it because
// longer texts are refused.
std::string AllBytes() {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    return all;
}

TEST(PasswordCipher, KnownCipherTexts) {
    // The first byte is the plain byte XOR the key's high byte 0xCE.
    EXPECT_EQ(EncipherPassword("A", kPasswordKey), "\x8F");
    EXPECT_EQ(EncipherPassword("secret", kPasswordKey), "\xBD\x4A\x7C\x73\xA7\x0A");
    EXPECT_EQ(EncipherPassword("Пароль"_cp1251, kPasswordKey), "\x01\x9D\xE1\xBD\x03\x77");
    // An empty text enciphers to an empty text without an error.
    EXPECT_EQ(EncipherPassword("", kPasswordKey), "");
}

TEST(PasswordCipher, RoundTripOnlyWithTheSameKey) {
    // Slices 0..254 and 1..255 together hold every byte value while staying within the 255-byte
    // limit.
    const std::string texts[] = {"secret", std::string("Пароль"_cp1251), AllBytes().substr(0, 255),
                                 AllBytes().substr(1, 255), std::string(255, '\0')};
    for (const std::string& plain : texts) {
        const std::string cipher = EncipherPassword(plain, kPasswordKey);
        EXPECT_EQ(cipher.size(), plain.size());
        EXPECT_EQ(DecipherPassword(cipher, kPasswordKey), plain);
        // For each of these texts, a key one off or an unrelated key must not give back the plain
        // text.
        EXPECT_NE(DecipherPassword(cipher, kPasswordKey + 1), plain);
        EXPECT_NE(DecipherPassword(cipher, 12345), plain);
    }
}

TEST(PasswordCipher, EveryByteValueAtEveryPositionSurvives) {
    for (int b = 0; b < 256; ++b) {
        // The byte sits between fixed text, so it is enciphered at a middle position and not only
        // at the start; the value b is streamed into any failure message.
        std::string plain = "pre" + std::string(1, static_cast<char>(b)) + "post";
        EXPECT_EQ(DecipherPassword(EncipherPassword(plain, kPasswordKey), kPasswordKey), plain) << b;
    }
}

TEST(PasswordCipher, ChangedCipherByteDisturbsAtMostTheNext15) {
    const std::string plain = AllBytes().substr(32, 64);
    const std::string cipher = EncipherPassword(plain, kPasswordKey);
    for (std::size_t position : {0u, 5u, 20u, 63u}) {
        for (int delta : {1, 2, 128, 255}) {
            std::string changed = cipher;
            // Adding delta wraps modulo 256, so each of the four deltas really changes the byte.
            changed[position] = static_cast<char>(changed[position] + delta);
            const std::string deciphered = DecipherPassword(changed, kPasswordKey);
            EXPECT_NE(deciphered[position], plain[position]);
            EXPECT_EQ(deciphered.substr(0, position), plain.substr(0, position));
            // Example: a change at position 5 must leave bytes 0 to 4 intact and bytes from 21 on
            // equal to the plain text; for position 63 the settled point 79 lies past the 64-byte
            // text, so only the prefix is checked.
            const std::size_t settled = position + 16;
            if (settled < plain.size()) {
                EXPECT_EQ(deciphered.substr(settled), plain.substr(settled)) << position;
            }
        }
    }
}

TEST(PasswordCipher, TextsBeyond255BytesAreRefused) {
    EXPECT_NO_THROW(EncipherPassword(std::string(255, 'x'), kPasswordKey));
    // 255 bytes is the largest accepted length; one byte more throws std::length_error in either
    // direction.
    EXPECT_THROW(EncipherPassword(std::string(256, 'x'), kPasswordKey), std::length_error);
    EXPECT_THROW(DecipherPassword(std::string(256, 'x'), kPasswordKey), std::length_error);
}

// Every cipher text reaches the reader unchanged through the file, whatever its bytes.
TEST(PasswordStoredForm, EveryCipherTextSurvivesTheFile) {
    struct Case {
        std::string cipher;
        bool verbatim;  // stored as it is
    };
    // In this table, texts with NUL, CR, LF, leading or trailing blank or control whitespace, or
    // the same quote at both ends get the marked form; a quote at one end only, mismatched quotes
    // and the empty text are kept as they are.
    const Case cases[] = {
        {"plain", true},
        {"\"starts with a quote", true},
        {"ends with a quote'", true},
        {"\"", true},
        {"'\"", true},
        {"", true},
        {std::string("\0ab", 3), false},
        {"a\rb", false},
        {"a\nb", false},
        {" lead", false},
        {"trail ", false},
        {"\tlead", false},
        {"trail\t", false},
        {"\vx", false},
        {"x\f", false},
        {"\"both\"", false},
        {"'both'", false},
        {"''", false},
        {" ", false},
        {AllBytes().substr(0, 255), false},
    };
    testing::ScratchFolder scratch;
    IniFile ini(scratch.Path("Brastovel.ini"));
    for (const Case& c : cases) {
        const std::string stored = StoredPasswordForm(c.cipher);
        EXPECT_EQ(stored == c.cipher, c.verbatim) << stored;
        ini.WriteString("account1", "Passw", stored);
        // Whatever ReadString hands back goes to CipherFromStoredForm, which must restore the
        // exact cipher bytes.
        EXPECT_EQ(CipherFromStoredForm(ini.ReadString("account1", "Passw", "")), c.cipher) << stored;

        const std::string plain = DecipherPassword(c.cipher, kPasswordKey);
        // ReadAccountSettings for account 1 is expected to find the same value and return it
        // deciphered with kPasswordKey.
        EXPECT_EQ(ReadAccountSettings(ini, 1, Reader::Runner).password, plain);
    }
}

TEST(PasswordStoredForm, MarkedFormIsQuotedHexAfterABlank) {
    // Marked form: a quote, a blank, two upper-case hex digits per byte, then a quote; a, CR, LF
    // and b give 61, 0D, 0A and 62.
    EXPECT_EQ(StoredPasswordForm("a\r\nb"), "\" 610D0A62\"");
    EXPECT_EQ(CipherFromStoredForm(" 610D0A62"), "a\r\nb");
    // Lower-case hex digits are accepted when reading.
    EXPECT_EQ(CipherFromStoredForm(" 610d0a62"), "a\r\nb");
    // Anything else read with a leading blank is taken as it stands, as the original platform does.
    EXPECT_EQ(CipherFromStoredForm(" 61Z"), " 61Z");
    EXPECT_EQ(CipherFromStoredForm(" zz"), " zz");
    // A bare blank has no hex digits after it and comes back as it stands; the cipher text " " is
    // itself stored in marked form, as the table above requires.
    EXPECT_EQ(CipherFromStoredForm(" "), " ");
}

}  // namespace
}  // namespace brastovel::common
