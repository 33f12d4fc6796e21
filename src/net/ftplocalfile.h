#pragma once
// The local file of one FTP transfer: opened for one transfer and closed at its end, with reads and
// writes buffered so that the transfer's small blocks do not each cost a system call.
//
// Sharing is expressed with advisory locks (flock), the form Linux has: they keep out other programs
// that lock too, and a lock held elsewhere makes the open fail at once, as a sharing violation would.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace brastovel::net {

class FtpLocalFile {
public:
    enum class Lock : int { None, Shared, Exclusive };

    FtpLocalFile() = default;
    FtpLocalFile(const FtpLocalFile&) = delete;
    FtpLocalFile& operator=(const FtpLocalFile&) = delete;
    ~FtpLocalFile() { Close(); }

    // Download target. resumeAt > 0: the existing file is opened for writing and continued at resumeAt
    // (anything after that offset is cut off, as the server sends it again); otherwise the file is
    // created or truncated. False when it cannot be opened or locked. name is Windows-1251.
    bool OpenForDownload(std::string_view name, std::int64_t resumeAt, Lock lock);
    // Upload source, read from resumeAt when that is > 0.
    bool OpenForUpload(std::string_view name, std::int64_t resumeAt, Lock lock);

    bool IsOpen() const { return m_fd.Valid(); }

    // Appends data; false when the file refuses it (then the file stays open but nothing more is
    // promised about its content).
    bool Write(std::string_view data);
    // Reads size bytes, fewer only at the end of the file: the count read, 0 at the end of the file,
    // -1 on a read failure.
    std::int64_t Read(char* buffer, std::size_t size);

    // Writes what is buffered and closes; false when buffered data could not be written. Closing a
    // closed file does nothing and returns true.
    bool Close();

private:
    bool Open(std::string_view name, int flags, Lock lock);
    bool Flush();
    bool Refill();

    static constexpr std::size_t kBufferSize = 64 * 1024;

    platform::UniqueFd m_fd;
    std::string m_buffer;       // pending writes, or read-ahead data
    std::size_t m_readPos = 0;  // first unread byte of m_buffer while reading
    bool m_writing = false;
    bool m_writeFailed = false;
};

}  // namespace brastovel::net
