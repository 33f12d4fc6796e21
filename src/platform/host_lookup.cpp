/*
 * Runs one IPv4 look-up per HostLookup on a detached thread and hands the outcome back through the
 * owner's message loop. Thread and object share a LookupState: the thread stores results and posts
 * under its lock unless cancelled, while Cancel sets the flag under the same lock and then
 * withdraws any posted message. The getters read the state under that lock.
 */
#include "platform/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/message_loop.h"

namespace brastovel::platform {

namespace detail {

// Shared by the look-up object and its helper thread; whichever ends last frees it.
struct LookupState {
    std::mutex lock;
    bool cancelled = false;
    int error = 0;
    int systemError = 0;
    std::vector<std::string> results;
};

}  // namespace detail

namespace {

struct Outcome {
    int error = 0;
    int systemError = 0;
    std::vector<std::string> results;
};

Outcome ResolveForward(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    Outcome outcome;
    outcome.error = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (outcome.error != 0) {
        // errno is kept for every failure, though it is meaningful only with EAI_SYSTEM.
        outcome.systemError = errno;
        return outcome;
    }
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        // The resolver can list one address more than once; the linear search keeps the first
        // occurrence and the resolver's order.
        if (std::find(outcome.results.begin(), outcome.results.end(), text) == outcome.results.end())
            outcome.results.emplace_back(text);
    }
    ::freeaddrinfo(list);
    return outcome;
}

Outcome ResolveReverse(const std::string& dotted) {
    Outcome outcome;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Text that is not a dotted IPv4 address never reaches getnameinfo and reports EAI_NONAME, as
    // an unknown name would.
    if (::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1) {
        outcome.error = EAI_NONAME;
        return outcome;
    }
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes a missing name an error instead of giving back the address in numeric
    // form.
    outcome.error = ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host,
                                  sizeof host, nullptr, 0, NI_NAMEREQD);
    if (outcome.error != 0)
        outcome.systemError = errno;
    else
        outcome.results.emplace_back(host);
    return outcome;
}

}  // namespace

HostLookup::HostLookup(MessageTarget& target, std::uint32_t message, Kind kind, std::string_view text)
    : m_loop(target.Loop()),
      m_target(target.Id()),
      m_message(message),
      m_state(std::make_shared<detail::LookupState>()),
      m_handle(target.Loop().NewSerial()) {
    // The lambda holds only copies: the shared state, the poster, ids and the name. The detached
    // thread therefore never touches the HostLookup, which may be destroyed first.
    std::thread([state = m_state, poster = target.Loop().Remote(), targetId = target.Id(), message,
                 handle = m_handle, kind, name = std::string(text)] {
        Outcome outcome = kind == Kind::Forward ? ResolveForward(name) : ResolveReverse(name);
        // Checking the flag and posting under one lock orders the thread against Cancel: either
        // the message is posted before the flag is set and Cancel takes it back, or it is never
        // posted.
        std::lock_guard guard(state->lock);
        if (state->cancelled) return;
        state->error = outcome.error;
        state->systemError = outcome.systemError;
        state->results = std::move(outcome.results);
        poster.Post(targetId, Message{message, handle, 0});
    }).detach();
}

HostLookup::~HostLookup() {
    Cancel();
}

void HostLookup::Cancel() {
    {
        std::lock_guard guard(m_state->lock);
        if (m_state->cancelled) return;
        m_state->cancelled = true;
    }
    m_loop.Unpost(m_target, m_message, m_handle);
}

int HostLookup::Error() const {
    std::lock_guard guard(m_state->lock);
    return m_state->error;
}

int HostLookup::SystemError() const {
    std::lock_guard guard(m_state->lock);
    return m_state->systemError;
}

std::vector<std::string> HostLookup::Results() const {
    std::lock_guard guard(m_state->lock);
    return m_state->results;
}

}  // namespace brastovel::platform
