/*
 * Reads and edits a profile file as text. Each call reads the whole file, and SplitLines cuts it
 * into Line records that point into that text. Profile then finds the first matching section or
 * key by case-folded comparison. Reads take the value from the found line. Writes build a new
 * string from the untouched text around that line, so every other byte keeps its place.
 * ReplaceFile puts the result on disk through a temporary file and a rename, and rewrites the file
 * in place when the folder refuses new files. Line views are valid only while their source string
 * lives, so each method keeps content in a local.
 */
#include "common/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/unique_fd.h"

namespace brastovel::common {
namespace {

using platform::NativePath;
using platform::UniqueFd;

// Only these four count as blanks; CR and LF never reach Trim because SplitLines has already cut
// them off.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Lower case of Latin and Cyrillic letters of Windows-1251.
unsigned char Fold(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Capitals move up by 0x20 to their lower case: 'A' (0x41) becomes 0x61 and 0xC0 becomes 0xE0;
    // bytes outside these ranges stay as they are.
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDF)) return byte + 0x20;
    if (byte == 0xA8) return 0xB8;  // Ё
    return byte;
}

bool SameName(std::string_view a, std::string_view b) {
    // Texts of different length are never equal, so a prefix never matches a longer name.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

enum class LineKind : int { Other, Section, Key };

// One line of the file: its text is [begin, textEnd), its line end [textEnd, end).
struct Line {
    std::size_t begin = 0;
    std::size_t textEnd = 0;
    // end equals textEnd for a last line without a line break, which WriteString checks before
    // appending after it.
    std::size_t end = 0;
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // key value, trimmed
};

Line ClassifyLine(std::string_view content, std::size_t begin, std::size_t textEnd, std::size_t end) {
    Line line;
    line.begin = begin;
    line.textEnd = textEnd;
    line.end = end;
    const std::string_view text = Trim(content.substr(begin, textEnd - begin));
    // A comment line keeps kind Other, even when it holds '=' or brackets.
    if (text.starts_with(';')) return line;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        // A '[' line without ']' is not a section: it falls through and, if it holds '=', becomes
        // a key whose name starts with '['.
        if (close != std::string_view::npos) {
            line.kind = LineKind::Section;
            // Text after ']' is ignored: "[Main] x" names the section Main.
            line.name = Trim(text.substr(1, close - 1));
            return line;
        }
    }
    // Only the first '=' splits: "a=b=c" gives key a and value "b=c".
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return line;
    line.kind = LineKind::Key;
    line.name = Trim(text.substr(0, equals));
    line.value = Trim(text.substr(equals + 1));
    return line;
}

// CR LF, CR and LF each end a line.
std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    // Empty content yields no lines, and a final line break adds no empty line after it.
    while (begin < content.size()) {
        // find_first_of gives npos when no break is left, and min turns that into the content
        // size.
        const std::size_t textEnd = std::min(content.find_first_of("\r\n", begin), content.size());
        std::size_t end = textEnd;
        // A CR directly followed by LF is one two-byte ending; a lone CR or LF takes one byte.
        // Example: "a\r\nb\rc" gives lines [0,1,3), [3,4,5) and [5,6,6).
        if (end < content.size()) end += content.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back(ClassifyLine(content, begin, textEnd, end));
        begin = end;
    }
    return lines;
}

// The parsed file. Lines refer into content, which must outlive the profile.
struct Profile {
    std::vector<Line> lines;

    // Index of the first section line of that name, or lines.size().
    std::size_t FindSection(std::string_view section) const {
        // A linear scan from the top, so with duplicates the earliest header wins.
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].kind == LineKind::Section && SameName(lines[i].name, section)) return i;
        return lines.size();
    }

    // Index after the last line of the section that starts at header.
    std::size_t SectionEnd(std::size_t header) const {
        std::size_t i = header + 1;
        while (i < lines.size() && lines[i].kind != LineKind::Section) ++i;
        return i;
    }

    // Index of the first key line of that name in the section, or lines.size().
    std::size_t FindKey(std::string_view section, std::string_view key) const {
        const std::size_t header = FindSection(section);
        if (header == lines.size()) return lines.size();
        const std::size_t end = SectionEnd(header);
        // The search begins after the header, so key lines before the first section are never
        // found.
        for (std::size_t i = header + 1; i < end; ++i)
            if (lines[i].kind == LineKind::Key && SameName(lines[i].name, key)) return i;
        return lines.size();
    }
};

std::string ReadWholeFile(const std::string& fileName) {
    // Binary mode keeps line endings unchanged for SplitLines; a missing or unreadable file yields
    // an empty string, which reads as a file without sections.
    std::ifstream in(NativePath(fileName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string_view Unquote(std::string_view value) {
    // Only one matching pair is removed, and a lone quote character is kept: 'a' reads as a, while
    // "a' stays as it is.
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\''))
        return value.substr(1, value.size() - 2);
    return value;
}

bool HasLineBreakOrNul(std::string_view text) {
    // The explicit length keeps the NUL inside the set of searched characters.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

void CheckSection(std::string_view section) {
    // A ']' would end the header early when the file is read back.
    if (section.empty() || HasLineBreakOrNul(section) || section.find(']') != section.npos)
        throw std::invalid_argument("Invalid profile section name");
}

void CheckKey(std::string_view key) {
    // An '=' in a key would move the split point when the line is read back.
    if (key.empty() || HasLineBreakOrNul(key) || key.find('=') != key.npos)
        throw std::invalid_argument("Invalid profile key name");
}

void CheckValue(std::string_view value) {
    if (HasLineBreakOrNul(value)) throw std::invalid_argument("A profile value cannot hold a line break");
}

bool WriteAndClose(UniqueFd fd, std::string_view content) {
    // Each step runs only if the previous one succeeded; Release hands the descriptor to close so
    // its result is checked and UniqueFd does not close it a second time.
    return platform::WriteAll(fd.Get(), content) && ::fsync(fd.Get()) == 0 && ::close(fd.Release()) == 0;
}

// A new file in folder that nobody else has open; its name is returned in name.
UniqueFd CreateTemporary(const std::filesystem::path& target, std::filesystem::path& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target;
        // Names look like <target>.<pid>-<attempt>.tmp; O_EXCL makes open fail rather than reuse
        // an existing file.
        name += "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
        UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        // Only EEXIST moves on to the next name; any other failure returns the empty descriptor at
        // once, with errno left for the caller.
        if (fd || errno != EEXIST) return fd;
    }
    return UniqueFd();
}

// Replaces the file's content as one step: a reader sees the old or the new file, never a part.
// When the folder refuses a new file but the file itself may be written, it is rewritten in place.
bool ReplaceFile(const std::filesystem::path& path, std::string_view content) {
    struct stat link {};
    std::error_code error;
    // lstat looks at the link itself; for a link, weakly_canonical resolves it so the temporary
    // file and the rename land beside the real file and the link stays.
    const bool isLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    const std::filesystem::path target = isLink ? std::filesystem::weakly_canonical(path, error) : path;
    if (error) return false;
    struct stat existing {};
    // stat follows links; a failing stat counts as a missing file, which is then created.
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists) {
        // A file without any write permission is read-only, also for a privileged user.
        if (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0) return false;
        // Write permission is probed before any temporary file is made; the probe descriptor
        // closes at the end of the statement.
        if (!UniqueFd(::open(target.c_str(), O_WRONLY | O_CLOEXEC))) return false;
    }
    std::filesystem::path temporary;
    UniqueFd fd = CreateTemporary(target, temporary);
    if (!fd) {
        // The in-place path is only taken for an existing file whose folder denies creation; a
        // missing file or any other error fails.
        if (!exists || (errno != EACCES && errno != EPERM)) return false;
        return WriteAndClose(UniqueFd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)), content);
    }
    if (exists) {
        ::fchmod(fd.Get(), existing.st_mode & 07777);
        [[maybe_unused]] const int ignored = ::fchown(fd.Get(), existing.st_uid, existing.st_gid);
    }
    // The rename only follows a fully synced and closed temporary file; on any failure the
    // temporary file is removed and the target keeps its old content.
    if (!WriteAndClose(std::move(fd), content) || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable; a name without a folder part uses the
    // current folder, and a folder that cannot be opened is not reported.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    if (UniqueFd folderFd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)})
        ::fsync(folderFd.Get());
    return true;
}

}  // namespace

IniFile::IniFile(std::string_view fileName) : m_fileName(fileName) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    const std::string content = ReadWholeFile(m_fileName);
    const Profile profile{SplitLines(content)};
    const std::size_t index = profile.FindKey(section, key);
    if (index == profile.lines.size()) return std::string(defaultValue);
    // Quotes are removed before the cut, so at most kMaxValueLength bytes of the inner text are
    // returned.
    return std::string(Unquote(profile.lines[index].value).substr(0, kMaxValueLength));
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    // The empty default makes a missing key fail to parse, so a missing key and an unparsable
    // value both give defaultValue.
    return ParseProfileInteger(ReadString(section, key, "")).value_or(defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    // Any non-zero integer is true: "2" and "$FF" both read as true.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::SectionExists(std::string_view section) const {
    const std::string content = ReadWholeFile(m_fileName);
    const Profile profile{SplitLines(content)};
    return profile.FindSection(section) != profile.lines.size();
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // All checks come before the file is read, so refused input leaves the file untouched.
    CheckSection(section);
    CheckKey(key);
    CheckValue(value);
    std::string content = ReadWholeFile(m_fileName);
    const Profile profile{SplitLines(content)};
    const std::size_t header = profile.FindSection(section);
    const std::size_t index = profile.FindKey(section, key);
    std::string updated;
    if (index != profile.lines.size()) {
        const Line& line = profile.lines[index];
        // The key keeps its spelling from the file, and the line end after textEnd is kept.
        const std::string entry = std::string(line.name) + "=" + std::string(value);
        updated = content.substr(0, line.begin) + entry + content.substr(line.textEnd);
    } else if (header != profile.lines.size()) {
        // last starts at the header, so in an empty section the new key goes right after its
        // header line.
        std::size_t last = header;
        for (std::size_t i = header + 1; i < profile.SectionEnd(header); ++i)
            if (profile.lines[i].kind == LineKind::Key) last = i;
        const Line& line = profile.lines[last];
        const std::string entry = std::string(key) + "=" + std::string(value);
        // If the anchor line ends the file without a line break, CR LF goes before the entry,
        // otherwise after it. Example: "[S]" becomes "[S]\r\nk=v", and "[S]\r\n" becomes
        // "[S]\r\nk=v\r\n".
        const std::string inserted = line.textEnd == line.end ? "\r\n" + entry : entry + "\r\n";
        updated = content.substr(0, line.end) + inserted + content.substr(line.end);
    } else {
        updated = content;
        // A file not ending in a line break gets CR LF first so the new header starts its own
        // line; an empty file gets none.
        if (!updated.empty() && updated.back() != '\n' && updated.back() != '\r') updated += "\r\n";
        updated.append("[").append(section).append("]\r\n").append(key).append("=").append(value).append(
            "\r\n");
    }
    if (!ReplaceFile(NativePath(m_fileName), updated))
        throw EIniFileException("Unable to write to " + m_fileName);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
    const std::string content = ReadWholeFile(m_fileName);
    const Profile profile{SplitLines(content)};
    const std::size_t index = profile.FindKey(section, key);
    if (index == profile.lines.size()) return;
    const Line& line = profile.lines[index];
    // The whole line, line end included, is cut, so no blank line remains.
    const std::string updated = content.substr(0, line.begin) + content.substr(line.end);
    if (!ReplaceFile(NativePath(m_fileName), updated))
        throw EIniFileException("Unable to write to " + m_fileName);
}

void IniFile::EraseSection(std::string_view section) {
    const std::string content = ReadWholeFile(m_fileName);
    const Profile profile{SplitLines(content)};
    const std::size_t header = profile.FindSection(section);
    if (header == profile.lines.size()) return;
    const std::size_t end = profile.SectionEnd(header);
    // For the last section everything to the end of the file goes; otherwise the cut stops where
    // the next header line begins.
    const std::size_t eraseEnd = end == profile.lines.size() ? content.size() : profile.lines[end].begin;
    const std::string updated = content.substr(0, profile.lines[header].begin) + content.substr(eraseEnd);
    if (!ReplaceFile(NativePath(m_fileName), updated))
        throw EIniFileException("Unable to write to " + m_fileName);
}

std::optional<int> ParseProfileInteger(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    // The base marker comes after the sign, so "-$10" is -16 and "$-10" fails.
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    // Decimal goes up to 2^31 (for the minimum); hexadecimal is a 32-bit pattern.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : 0x80000000u;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // Checked after every digit, so value stays at most limit * 16 + 15 and cannot overflow 64
        // bits.
        if (value > limit) return std::nullopt;
    }
    // 2147483648 without a minus sign does not fit in 32 bits signed; with one it is the minimum.
    if (base == 10 && !negative && value == limit) return std::nullopt;
    const auto pattern = static_cast<std::uint32_t>(value);
    // Negation is done on the unsigned 32-bit pattern: "-2147483648" gives 0x80000000, whose
    // negation is itself, and "$FFFFFFFF" gives -1.
    return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
}

}  // namespace brastovel::common
