#pragma once
// The configuration file component with the private-profile behaviour of the original
// platform. Both programs rely on exactly these rules:
//
// Reading
// - CR LF, CR and LF each end a line.
// - A line whose first non-blank character is "[" and which holds a "]" starts a section; the
//   name is the text between them without surrounding blanks.
// - A line whose first non-blank character is ";" is a comment. There are no comments at the end
//   of a value line: ";" there is part of the value.
// - Any other line with "=" is a key line: the key is the text before the first "=", the value
//   the text after it, both without surrounding blanks (space, tab, vertical tab, form feed).
//   A value in one matching pair of double or single quotes is read without them. Lines without
//   "=", and key lines before the first section, belong to no key.
// - Section and key names are compared without regard to case (Latin and Cyrillic letters).
// - With duplicate sections or keys the first one counts, for reading and for writing.
// - Values are read up to 2047 bytes; the rest of a longer value is cut.
//
// Writing
// - Every write is on disk when the call returns (written in full to a temporary file of the
//   same folder, flushed and renamed over the file, so a reader never sees half a file). The
//   file keeps its permissions; a symbolic link is written through.
// - A write edits the file in place: only the affected line changes, and every other byte
//   (comments, blank lines, unknown lines, line ends) stays as it was.
// - A replaced key keeps its line and its spelling: the line becomes "<key as in file>=<value>".
// - A new key goes right after the last key line of its section (right after the section line
//   when the section has no key), as "<key>=<value>" CR LF.
// - A new section goes at the end of the file as "[<section>]" CR LF "<key>=<value>" CR LF, after
//   a CR LF when the file does not end with a line break. A missing file is created.
// - A write that the system refuses (read-only file, missing folder, full disk) raises
//   EIniFileException "Unable to write to %s" with the file name; the file is then unchanged.
// - Names and values are one line: a section or key name that is empty or holds CR, LF or NUL,
//   a key holding "=", a section holding "]", or a value holding CR, LF or NUL is refused with
//   std::invalid_argument before anything is written (such text would corrupt neighbouring
//   entries).
//
// The file is not kept open between operations: each call opens, reads (and writes) and closes.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brastovel::common {

class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniFile {
public:
    // The longest value text ReadString gives.
    static constexpr std::size_t kMaxValueLength = 2047;

    // fileName is a Windows-1251 path; nothing is opened here.
    explicit IniFile(std::string_view fileName);

    const std::string& FileName() const { return m_fileName; }

    // The value text, or defaultValue when the file, the section or the key is missing.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;

    // ReadString read as a 32-bit signed integer (ParseProfileInteger); defaultValue when the
    // key is missing or its text is not such an integer.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;

    // ReadInteger with 1 for true and 0 for false as the default; true when the integer is not 0.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);  // decimal
    void WriteBool(std::string_view section, std::string_view key, bool value);    // "1" or "0"

    // Removes the key's line; nothing happens when the file, the section or the key is missing.
    void DeleteKey(std::string_view section, std::string_view key);

    // Removes the section line and every line up to the next section line (comments included);
    // nothing happens when it is missing.
    void EraseSection(std::string_view section);

    // True when the section line exists.
    bool SectionExists(std::string_view section) const;

private:
    std::string m_fileName;
};

// The integer rule of ReadInteger and of the editor's number fields: leading blanks, an optional
// "+" or "-", then decimal digits, or hexadecimal digits after "$", "0x", "0X", "x" or "X". The whole text
// must be used and the value must fit 32 bits signed (a hexadecimal text up to FFFFFFFF is taken as the
// 32-bit pattern, so "$FFFFFFFF" is -1). Nothing for an empty text, trailing characters or a value beyond 32
// bits.
std::optional<int> ParseProfileInteger(std::string_view text);

}  // namespace brastovel::common
