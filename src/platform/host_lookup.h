#pragma once
// Asynchronous host look-ups: getaddrinfo / getnameinfo on a helper thread whose result is posted
// back to a message target, like the original platform's asynchronous host look-ups.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brastovel::platform {

class MessageLoop;
class MessageTarget;

namespace detail {
struct LookupState;
}

class HostLookup {
public:
    enum class Kind : int { Forward = 0, Reverse = 1 };

    // Starts resolving text on a helper thread (Forward: a host name to its IPv4 addresses; Reverse:
    // a dotted IPv4 address to its host name). When it ends, Message{message, Handle(), 0} is posted
    // to target, unless the look-up was cancelled or destroyed first. Throws std::system_error when
    // no thread can be started.
    HostLookup(MessageTarget& target, std::uint32_t message, Kind kind, std::string_view text);
    // Cancels.
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Unique within the loop, never 0: goes in wParam of the message.
    std::uint64_t Handle() const { return m_handle; }

    // After this no message of the look-up arrives: nothing more is posted, and a message already
    // posted is taken back.
    void Cancel();

    // Results, valid once the message has arrived. Error: 0, or the getaddrinfo / getnameinfo code
    // (EAI_*); for EAI_SYSTEM the errno is in SystemError.
    int Error() const;
    int SystemError() const;
    // Forward: the IPv4 addresses in dotted form, in the resolver's order, without duplicates.
    // Reverse: the one host name.
    std::vector<std::string> Results() const;

private:
    MessageLoop& m_loop;
    std::uint64_t m_target;
    std::uint32_t m_message;
    std::shared_ptr<detail::LookupState> m_state;
    std::uint64_t m_handle;
};

}  // namespace brastovel::platform
