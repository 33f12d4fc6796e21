#pragma once
// Assembles the lines of a control connection from received bytes, however the byte stream is split.
// Shared by the FTP, SMTP and POP3 clients; each interprets the lines itself (net/reply.h for numeric
// replies).
//
// Limits: the reader holds at most Capacity - 1 bytes (4095 by default). A line longer than that never
// completes; Room() then stays 0, and the owner is expected to drop the connection, as a peer sending
// such a line does not speak the protocol.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brastovel::net {

class ReplyReader {
public:
    static constexpr std::size_t kDefaultCapacity = 4096;

    explicit ReplyReader(std::size_t capacity = kDefaultCapacity);

    // With AcceptLF a bare LF ends a line (a CR before it is dropped too); without it only CR LF does,
    // and a bare LF stays inside the line.
    void SetAcceptLF(bool accept) { m_acceptLF = accept; }
    bool AcceptLF() const { return m_acceptLF; }

    // Bytes that may still be appended.
    std::size_t Room() const;
    // Appends at most Room() bytes of data; returns the count taken.
    std::size_t Append(std::string_view data);
    // The next complete line without its line end and without any CR or LF at its end; nothing when no
    // complete line is held.
    std::optional<std::string> NextLine();
    // Bytes held that do not yet form a complete line (or are not yet taken).
    std::size_t Buffered() const { return m_data.size() - m_start; }
    void Clear();

private:
    std::size_t m_capacity;
    bool m_acceptLF = false;
    std::string m_data;
    std::size_t m_start = 0;  // first byte not yet handed out
};

}  // namespace brastovel::net
