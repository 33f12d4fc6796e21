/*
 * Splits a journal file into CR LF lines and strips the date and time from the start of each one,
 * reporting malformed lines as non-fatal test failures.
 */
#include "support/journal.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace brastovel::testing {

std::vector<std::string> JournalMessages(const std::filesystem::path& path) {
    std::vector<std::string> messages;
    const std::string journal = ReadFile(path);
    std::size_t start = 0;
    for (std::size_t end; (end = journal.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = journal.substr(start, end - start);
        // "dd.mm.yyyy H:mm:ss message"
        const std::size_t time = line.find(' ');
        // The date takes 10 characters, so the first space is at 10; the hour has one or two
        // digits, so the second space is at 18 ("1:05:09") or at 19 ("13:05:09").
        const std::size_t message = line.find(' ', time + 1);
        EXPECT_EQ(time, 10u) << line;
        EXPECT_TRUE(message == 18 || message == 19) << line;
        messages.push_back(line.substr(message + 1));
    }
    // start stops just past the last CR LF, so it equals the size only when the file ends with
    // one; an empty file passes.
    EXPECT_EQ(start, journal.size()) << "the journal does not end with CR LF";
    return messages;
}

}  // namespace brastovel::testing
