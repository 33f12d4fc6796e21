#pragma once
// Loopback fixtures for the socket layer tests: a loop, bounded pumping, and a connected pair of
// TWSockets (a listener of the layer itself accepts and Dups the connection).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/wsocket.h"
#include "platform/message_loop.h"
#include "platform/tick.h"
#include "platform/unique_fd.h"

namespace brastovel::net::testing {

inline constexpr std::int64_t kDeadlineMs = 10000;

class LoopTest : public ::testing::Test {
protected:
    // Pumps until pred holds or the deadline passes; returns pred().
    template <typename Pred>
    bool PumpUntil(Pred pred, std::int64_t timeoutMs = kDeadlineMs) {
        const std::int64_t deadline = platform::TickCount() + timeoutMs;
        while (!pred()) {
            const std::int64_t left = deadline - platform::TickCount();
            if (left <= 0) return false;
            loop.ProcessMessages();
            if (!pred()) loop.WaitMessage(left);
        }
        return true;
    }

    // Pumps a little while so that whatever would still happen has happened.
    void Settle() {
        for (int i = 0; i < 3; ++i) {
            loop.WaitMessage(30);
            loop.ProcessMessages();
        }
    }

    platform::MessageLoop loop;
};

// A TCP listener on 127.0.0.1 with a free port; each incoming connection is Dup'ed into `server`.
class Listener {
public:
    Listener() {
        listening.SetAddr("127.0.0.1");
        listening.SetPort("0");
        listening.OnSessionAvailable = [this](TCustomWSocket&, int) { server.Dup(listening.Accept()); };
        listening.Listen();
    }
    std::string PortText() { return listening.GetLocalPortText(); }

    TWSocket listening;
    TWSocket server;
};

// Reads everything offered into `into`.
inline TDataAvailable Collect(std::string& into) {
    return [&into](TCustomWSocket& sender, int) {
        char buffer[8192];
        for (;;) {
            const std::int64_t count = sender.Receive(buffer);
            if (count <= 0) break;
            into.append(buffer, static_cast<std::size_t>(count));
        }
    };
}

// A plain POSIX peer on its own thread: accepts one connection on 127.0.0.1 and runs script on
// it. Every blocking call of the peer has a time limit.
class ThreadPeer {
public:
    using Script = std::function<void(int fd)>;

    explicit ThreadPeer(Script script) : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener.Get(), 1);
        socklen_t length = sizeof address;
        ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        SetTimeouts(m_listener.Get());
        m_thread = std::thread([this, script = std::move(script)] {
            platform::UniqueFd connection(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.Valid()) return;
            SetTimeouts(connection.Get());
            script(connection.Get());
        });
    }
    ~ThreadPeer() { m_thread.join(); }

    std::string PortText() const { return std::to_string(m_port); }

    // Reads until n bytes came or the connection ended.
    static std::string ReadBytes(int fd, std::size_t n) {
        std::string data;
        char buffer[4096];
        while (data.size() < n) {
            const auto count = ::recv(fd, buffer, std::min(sizeof buffer, n - data.size()), 0);
            if (count <= 0) break;
            data.append(buffer, static_cast<std::size_t>(count));
        }
        return data;
    }
    static void WriteAll(int fd, std::string_view data) {
        while (!data.empty()) {
            const auto count = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (count <= 0) return;
            data.remove_prefix(static_cast<std::size_t>(count));
        }
    }
    // Waits (bounded) until the other side closes.
    static void AwaitClose(int fd) {
        char buffer[256];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }

private:
    static void SetTimeouts(int fd) {
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }

    platform::UniqueFd m_listener;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

}  // namespace brastovel::net::testing
