/*
 * Holds one descriptor for the whole run and turns a refused open or write into
 * std::runtime_error.
 */
#include "runner/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/files.h"
#include "platform/path.h"

namespace brastovel::runner {

Journal::Journal(std::string_view fileName) : m_fileName(fileName) {
    const auto native = platform::NativePath(fileName);
    // With O_APPEND every write lands at the current end of the file. O_CLOEXEC keeps the
    // descriptor out of child processes, and 0666 is reduced by the process umask.
    m_fd.Reset(::open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!m_fd) throw std::runtime_error("Cannot open file " + m_fileName);
}

void Journal::WriteLine(std::string_view line) {
    std::string record(line);
    record += "\r\n";
    if (!platform::WriteAll(m_fd.Get(), record)) throw std::runtime_error("Cannot write to file " + m_fileName);
}

}  // namespace brastovel::runner
