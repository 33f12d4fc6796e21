/*
 * Turns a command line into a program name, the path of its executable and its argument list.
 * ResolveCommandLine skips leading blanks, then takes either a quoted program word or the shortest
 * unquoted prefix that FindExecutable can locate. Whatever follows the program is split by
 * SplitArguments using backslash-and-quote rules. FindExecutable checks names containing a slash
 * directly and searches PATH, or a default list, for other names.
 */
#include "platform/commandline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/path.h"

namespace brastovel::platform {
namespace {

constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsExecutableFile(const std::filesystem::path& native) {
    struct stat info {};
    // stat follows symbolic links, so a link to an executable regular file is accepted; access
    // tests execute permission for this process.
    return ::stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(native.c_str(), X_OK) == 0;
}

// One argument starting at text[pos] (not a blank); pos ends after it.
std::string NextArgument(std::string_view text, std::size_t& pos) {
    std::string argument;
    bool quoted = false;
    while (pos < text.size() && (quoted || !IsBlank(text[pos]))) {
        const char c = text[pos];
        if (c == '\\') {
            std::size_t count = 0;
            while (pos < text.size() && text[pos] == '\\') ++count, ++pos;
            const bool beforeQuote = pos < text.size() && text[pos] == '"';
            // Backslashes are literal unless a quote follows them. Before a quote they are halved,
            // and an odd count also makes that quote literal: three backslashes and a quote give
            // one backslash and a quote.
            argument.append(beforeQuote ? count / 2 : count, '\\');
            if (beforeQuote && count % 2 == 1) argument += text[pos++];
        } else if (c == '"') {
            // Inside quotes a doubled quote gives one literal quote and keeps the quoting open.
            // Blanks inside quotes stay part of the argument, so "a b" c gives the two arguments a
            // b and c.
            if (quoted && pos + 1 < text.size() && text[pos + 1] == '"') {
                argument += '"';
                pos += 2;
            } else {
                quoted = !quoted;
                ++pos;
            }
        } else {
            argument += c;
            ++pos;
        }
    }
    return argument;
}

std::optional<ProgramCommand> Command(std::string program, std::string_view rest) {
    std::optional<std::string> executable = FindExecutable(program);
    // nullopt here makes ResolveUnquoted go on to the next, longer prefix.
    if (!executable) return std::nullopt;
    return ProgramCommand{std::move(program), std::move(*executable), SplitArguments(rest)};
}

// A quoted program word ends at the next quote; there is no escape inside it.
std::optional<ProgramCommand> ResolveQuoted(std::string_view line) {
    const std::size_t close = line.find('"', 1);
    // With no closing quote, the whole rest of the line is the program name and there are no
    // arguments.
    if (close == std::string_view::npos) return Command(std::string(line.substr(1)), {});
    // Text right after the closing quote is split even without a blank, so "a"b gives program a
    // and argument b.
    return Command(std::string(line.substr(1, close - 1)), line.substr(close + 1));
}

// An unquoted line: the shortest blank-separated prefix that names an executable is the program.
std::optional<ProgramCommand> ResolveUnquoted(std::string_view line) {
    for (std::size_t end = 1; end <= line.size(); ++end) {
        // Candidates end only where a word ends, so "my prog -x" tries "my", then "my prog", then
        // the whole line.
        if (end < line.size() && !(IsBlank(line[end]) && !IsBlank(line[end - 1]))) continue;
        // Trailing blanks mean the last word's end was already tried at the first blank after it.
        if (end == line.size() && IsBlank(line[end - 1])) break;
        if (auto command = Command(std::string(line.substr(0, end)), line.substr(end))) return command;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> SplitArguments(std::string_view text) {
    std::vector<std::string> arguments;
    std::size_t pos = 0;
    for (;;) {
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        // Empty or blank-only text gives an empty list.
        if (pos == text.size()) return arguments;
        arguments.push_back(NextArgument(text, pos));
    }
}

std::optional<std::string> FindExecutable(std::string_view name) {
    if (name.empty()) return std::nullopt;
    const std::filesystem::path native = NativePath(name);
    if (name.find('/') != std::string_view::npos) {
        // A name with a slash is tested relative to the current directory and returned exactly as
        // given.
        if (IsExecutableFile(native)) return std::string(name);
        return std::nullopt;
    }
    const char* variable = std::getenv("PATH");
    std::string_view searchPath = variable ? variable : kDefaultSearchPath;
    while (!searchPath.empty()) {
        const std::size_t colon = searchPath.find(':');
        const std::string_view folder = searchPath.substr(0, colon);
        searchPath = colon == std::string_view::npos ? std::string_view() : searchPath.substr(colon + 1);
        // An empty entry would mean the current directory; a program is never taken from there
        // by accident.
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / native;
        // The candidate must be an executable regular file that PathHasTextForm accepts; it is
        // returned in its TextPath form.
        if (IsExecutableFile(candidate) && PathHasTextForm(candidate)) return TextPath(candidate);
    }
    return std::nullopt;
}

std::optional<ProgramCommand> ResolveCommandLine(std::string_view commandLine) {
    std::size_t start = 0;
    while (start < commandLine.size() && IsBlank(commandLine[start])) ++start;
    const std::string_view line = commandLine.substr(start);
    if (line.empty()) return std::nullopt;
    return line.front() == '"' ? ResolveQuoted(line) : ResolveUnquoted(line);
}

}  // namespace brastovel::platform
