#pragma once
// One block of a socket's send queue.

#include <cstdint>
#include <memory>
#include <span>

namespace brastovel::net {

// A fixed-capacity block: bytes are written at the end and taken out (sent) from the front. When
// everything written has been taken out, the block is empty again and can be refilled.
class TBuffer {
public:
    // Capacity of a block created with a size of 0 or less.
    static constexpr std::int32_t kDefaultSize = 1514;

    explicit TBuffer(std::int32_t size);

    std::int32_t BufSize() const { return m_bufSize; }
    // Changes the capacity. Unsent bytes are kept when they fit; otherwise the block is reallocated
    // empty.
    void SetBufSize(std::int32_t size);

    // Copies as much of data as fits; returns the count copied (0 when full).
    std::int32_t Write(std::span<const char> data);
    // The unsent bytes (empty when none).
    std::span<const char> Peek() const;
    // Takes out up to len unsent bytes; returns the count taken. When nothing unsent remains both
    // counters return to 0, so the block can be filled again.
    std::int32_t Remove(std::int32_t len);

    std::int32_t WriteCount() const { return m_writeCount; }
    std::int32_t ReadCount() const { return m_readCount; }

private:
    std::unique_ptr<char[]> m_data;
    std::int32_t m_bufSize;
    std::int32_t m_writeCount = 0;
    std::int32_t m_readCount = 0;
};

}  // namespace brastovel::net
