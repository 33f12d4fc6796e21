#pragma once
// Helpers for tests that start programs: a recording script and bounded waits for its output.

#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "scratch_folder.h"

namespace brastovel::testing {

// Writes a script at file that writes its arguments, one per line, to "<record>.args" and its
// parent pid to "<record>.ppid"; the .args file appears complete, in one step.
inline std::filesystem::path WriteRecorderAt(const std::filesystem::path& file,
                                             const std::filesystem::path& record) {
    const std::string script =
        "#!/bin/sh\n"
        "PATH=/usr/bin:/bin\n"
        "out='" +
        record.string() +
        "'\n"
        "echo $PPID > \"$out.ppid.tmp\"\n"
        "for a; do printf '%s\\n' \"$a\"; done > \"$out.args.tmp\"\n"
        "mv \"$out.ppid.tmp\" \"$out.ppid\"\n"
        "mv \"$out.args.tmp\" \"$out.args\"\n";
    std::ofstream(file, std::ios::binary) << script;
    std::filesystem::permissions(file, std::filesystem::perms(0755));
    return file;
}

inline std::filesystem::path WriteRecorder(const ScratchFolder& scratch, const std::filesystem::path& name) {
    return WriteRecorderAt(scratch.Native() / name, scratch.Native() / name);
}

// The content of file once it exists; nothing after the deadline.
inline std::optional<std::string> AwaitFile(const std::filesystem::path& file,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadFile(file);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = ::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace brastovel::testing
