#include "net/ftplocalfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/path.h"

namespace brastovel::net {

bool FtpLocalFile::Open(std::string_view name, int flags, Lock lock) {
    Close();
    m_buffer.clear();
    m_readPos = 0;
    m_writing = false;
    m_writeFailed = false;
    const std::string native = platform::NativePath(name).string();
    platform::UniqueFd fd(::open(native.c_str(), flags | O_CLOEXEC, 0666));
    if (!fd) return false;
    if (lock != Lock::None && ::flock(fd.Get(), (lock == Lock::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
        return false;
    m_fd = std::move(fd);
    return true;
}

bool FtpLocalFile::OpenForDownload(std::string_view name, std::int64_t resumeAt, Lock lock) {
    // Created without O_TRUNC: a file locked by someone else must not lose its content.
    const int flags = resumeAt > 0 ? O_WRONLY : O_WRONLY | O_CREAT;
    if (!Open(name, flags, lock)) return false;
    m_writing = true;
    const off_t start = resumeAt > 0 ? resumeAt : 0;
    // Truncating a file that is already the right length is not free: on ext4 a truncation to 0 makes
    // close() write the whole new content out (the replace-by-truncate safeguard), so a fresh
    // download of 1 GiB would wait for the disk at its end. Only a length that differs is set.
    struct stat status {};
    if (::fstat(m_fd.Get(), &status) != 0 ||
        (status.st_size != start && ::ftruncate(m_fd.Get(), start) != 0) ||
        ::lseek(m_fd.Get(), start, SEEK_SET) != start) {
        m_fd.Reset();
        return false;
    }
    return true;
}

bool FtpLocalFile::OpenForUpload(std::string_view name, std::int64_t resumeAt, Lock lock) {
    if (!Open(name, O_RDONLY, lock)) return false;
    if (resumeAt > 0 && ::lseek(m_fd.Get(), resumeAt, SEEK_SET) != resumeAt) {
        m_fd.Reset();
        return false;
    }
    return true;
}

bool FtpLocalFile::Write(std::string_view data) {
    if (!IsOpen() || !m_writing || m_writeFailed) return false;
    if (m_buffer.size() + data.size() > kBufferSize && !Flush()) return false;
    if (data.size() >= kBufferSize) {
        m_writeFailed = !platform::WriteAll(m_fd.Get(), data);
        return !m_writeFailed;
    }
    m_buffer.append(data);
    return true;
}

bool FtpLocalFile::Flush() {
    if (!m_buffer.empty() && !m_writeFailed)
        m_writeFailed = !platform::WriteAll(m_fd.Get(), m_buffer);
    m_buffer.clear();
    return !m_writeFailed;
}

std::int64_t FtpLocalFile::Read(char* buffer, std::size_t size) {
    if (!IsOpen() || m_writing) return -1;
    std::size_t done = 0;
    while (done < size) {
        if (m_readPos == m_buffer.size() && !Refill()) return done > 0 ? static_cast<std::int64_t>(done) : -1;
        if (m_buffer.empty()) break;  // end of file
        const std::size_t count = std::min(size - done, m_buffer.size() - m_readPos);
        std::memcpy(buffer + done, m_buffer.data() + m_readPos, count);
        m_readPos += count;
        done += count;
    }
    return static_cast<std::int64_t>(done);
}

bool FtpLocalFile::Refill() {
    m_buffer.resize(kBufferSize);
    ssize_t got;
    do {
        got = ::read(m_fd.Get(), m_buffer.data(), kBufferSize);
    } while (got < 0 && errno == EINTR);
    m_buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    m_readPos = 0;
    return got >= 0;
}

bool FtpLocalFile::Close() {
    if (!IsOpen()) return true;
    const bool written = !m_writing || Flush();
    m_fd.Reset();
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_readPos = 0;
    return written;
}

}  // namespace brastovel::net
