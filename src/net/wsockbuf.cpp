/*
 * Implements one send-queue block as a heap array of fixed capacity plus two counts: bytes before
 * m_writeCount were written, and bytes before m_readCount were already taken out. Write copies
 * behind the write count, and Peek shows the span between the counts. Remove advances the read
 * count and returns both counts to 0 once they meet, so the full capacity is free again.
 */
#include "net/wsockbuf.h"

#include <algorithm>
#include <cstring>

namespace brastovel::net {

namespace {

std::int32_t CapacityFor(std::int32_t size) {
    return size > 0 ? size : TBuffer::kDefaultSize;
}

}  // namespace

TBuffer::TBuffer(std::int32_t size)
    : m_data(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(CapacityFor(size)))),
      m_bufSize(CapacityFor(size)) {}

void TBuffer::SetBufSize(std::int32_t size) {
    const std::int32_t capacity = CapacityFor(size);
    const auto unsent = Peek();
    auto data = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(capacity));
    // Unsent bytes move to the front of the new array, so the read count restarts at 0. If they
    // exceed the new capacity, all of them are dropped rather than cut.
    if (!unsent.empty() && static_cast<std::int32_t>(unsent.size()) <= capacity) {
        std::memcpy(data.get(), unsent.data(), unsent.size());
        m_writeCount = static_cast<std::int32_t>(unsent.size());
    } else {
        m_writeCount = 0;
    }
    m_readCount = 0;
    m_data = std::move(data);
    m_bufSize = capacity;
}

std::int32_t TBuffer::Write(std::span<const char> data) {
    const auto count = static_cast<std::int32_t>(
        std::min<std::size_t>(data.size(), static_cast<std::size_t>(m_bufSize - m_writeCount)));
    if (count > 0) std::memcpy(m_data.get() + m_writeCount, data.data(), static_cast<std::size_t>(count));
    m_writeCount += count;
    return count;
}

std::span<const char> TBuffer::Peek() const {
    if (m_writeCount <= m_readCount) return {};
    return {m_data.get() + m_readCount, static_cast<std::size_t>(m_writeCount - m_readCount)};
}

std::int32_t TBuffer::Remove(std::int32_t len) {
    const std::int32_t count = std::clamp(len, 0, m_writeCount - m_readCount);
    m_readCount += count;
    if (m_readCount >= m_writeCount) {
        m_readCount = 0;
        m_writeCount = 0;
    }
    return count;
}

}  // namespace brastovel::net
