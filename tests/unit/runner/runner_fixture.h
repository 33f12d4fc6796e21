/*
 * Gives each test a private temporary working directory, entered in SetUp and left in TearDown,
 * along with byte-exact file helpers and a RunView that records every call. Relative paths such as
 * log.txt therefore touch only the test's own directory.
 */
#pragma once
// Helpers of the runner's unit tests: a private working directory and a view that records.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runner/run_view.h"

namespace brastovel::runner::testing {

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    // Binary mode keeps CR LF and cp1251 bytes exactly as given.
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs each test in a fresh temporary directory, the process's current directory meanwhile.
class WorkingDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "brastovel-runner-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so pattern becomes the directory's name; on
        // failure the test stops before changing directory.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        std::filesystem::current_path(m_dir);
    }
    void TearDown() override {
        // The earlier directory is restored before removal, so the next test starts where this one
        // began.
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_dir);
    }

    const std::filesystem::path& Dir() const { return m_dir; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_dir;
};

class RecordingView : public RunView {
public:
    // Each call appends to both vectors, so dateTimes[i] belongs to messages[i].
    void ShowMessage(std::string_view dateTime, std::string_view message) override {
        dateTimes.emplace_back(dateTime);
        messages.emplace_back(message);
    }
    void ShowStatus(std::string_view status) override { statuses.emplace_back(status); }
    void ShowProgress(int percent) override { progress.push_back(percent); }

    std::vector<std::string> dateTimes;
    std::vector<std::string> messages;
    std::vector<std::string> statuses;
    std::vector<int> progress;
};

}  // namespace brastovel::runner::testing
