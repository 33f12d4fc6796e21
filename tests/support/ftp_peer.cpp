/*
 * Runs a scripted FTP counterpart on a background thread. The constructor opens a loopback
 * listener and a stop pipe; then Run accepts one control connection, and Play walks the script one
 * Step at a time. Every blocking wait goes through WaitReadable, which polls the socket together
 * with the stop pipe, so closing the pipe's write end in the destructor wakes the thread and lets
 * join return. Recorded commands, received bytes, the first failure and the completion flags are
 * guarded by m_mutex and handed to the test thread as copies.
 */
#include "support/ftp_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace brastovel::testing {
namespace {

// Binds to port 0 so the kernel picks a free port, then reads the chosen port back with
// getsockname into the out parameter; if any call fails, the result is an empty descriptor and
// port is left unchanged.
platform::UniqueFd ListenOnLoopback(std::uint16_t& port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd.Get(), 5) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

FtpPeer::FtpPeer(std::vector<PeerStep> script, std::chrono::milliseconds stepTimeout)
    : m_script(std::move(script)), m_timeout(stepTimeout) {
    m_listener = ListenOnLoopback(m_port);
    int pipeFds[2];
    // The stop pipe is opened before the thread starts, because every wait in Run polls its read
    // end.
    if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
        m_stopRead.Reset(pipeFds[0]);
        m_stopWrite.Reset(pipeFds[1]);
    }
    // The thread is started last, after the listener, port and pipe are set, because Run uses them
    // at once.
    m_thread = std::thread([this] { Run(); });
}

FtpPeer::~FtpPeer() {
    // Closing the write end makes the read end report end of file, which poll counts as readable;
    // WaitReadable then returns false and Pause returns early, so the thread leaves both the
    // script and the recording loop.
    m_stopWrite.Reset();  // wakes every wait of the thread
    m_thread.join();
}

bool FtpPeer::WaitScriptDone(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // Returns m_scriptDone even when the wait times out, so false means either that a step failed
    // or that the script was still running after limit.
    m_ended.wait_for(lock, limit, [this] { return m_scriptEnded; });
    return m_scriptDone;
}

std::vector<std::string> FtpPeer::Commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::string FtpPeer::Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::string FtpPeer::Failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void FtpPeer::Fail(std::string text) {
    std::lock_guard lock(m_mutex);
    // Keeps only the first message; later calls leave it unchanged.
    if (m_failure.empty()) m_failure = std::move(text);
}

void FtpPeer::Record(std::string line) {
    std::lock_guard lock(m_mutex);
    m_commands.push_back(std::move(line));
}

void FtpPeer::Run() {
    if (!m_listener) {
        Fail("cannot listen");
    } else if (WaitReadable(m_listener.Get())) {
        m_control.Reset(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        Play();
    } else {
        Fail("no client connected");
    }
    {
        std::lock_guard lock(m_mutex);
        // The flag is set whether the script finished, failed or never began, so WaitScriptDone
        // wakes in every case; setting it under the lock before notifying lets the predicate see
        // it.
        m_scriptEnded = true;
    }
    m_ended.notify_all();
    // Keep recording until the client closes or the test ends.
    std::string line;
    while (m_control && ReadCommand(line)) Record(line);
}

void FtpPeer::Play() {
    // Stops at the first step that returns false, so m_scriptDone is set only when every step
    // succeeded.
    for (const PeerStep& step : m_script)
        if (!Step(step)) return;
    std::lock_guard lock(m_mutex);
    m_scriptDone = true;
}

bool FtpPeer::WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopRead.Get(), POLLIN, 0}};
    // A timeout (0) or a poll error counts as not readable.
    if (::poll(fds, 2, static_cast<int>(m_timeout.count())) <= 0) return false;
    // The stop pipe wins: once it is readable, every wait fails even if fd also has data.
    return fds[1].revents == 0 && fds[0].revents != 0;
}

bool FtpPeer::SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; send returns an error instead and
        // the loop ends.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool FtpPeer::ReadCommand(std::string& line) {
    for (;;) {
        // Lines split on CR LF only, and bytes after the line stay in m_pending, so several
        // commands that arrive in one recv are returned one per call.
        if (const std::size_t end = m_pending.find("\r\n"); end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 2);
            return true;
        }
        if (!WaitReadable(m_control.Get())) return false;
        char buffer[4096];
        const ssize_t got = ::recv(m_control.Get(), buffer, sizeof buffer, 0);
        // 0 is the client's close and a negative value is an error; both end the read.
        if (got <= 0) return false;
        m_pending.append(buffer, static_cast<std::size_t>(got));
    }
}

bool FtpPeer::ConnectToPortAddress() {
    std::string argument;
    // Takes the argument of the last PORT command recorded so far; with none, argument stays empty
    // and sscanf fails.
    for (const std::string& command : Commands())
        if (command.rfind("PORT ", 0) == 0) argument = command.substr(5);
    unsigned a, b, c, d, p1, p2;
    if (std::sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u", &a, &b, &c, &d, &p1, &p2) != 6) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(a << 24 | b << 16 | c << 8 | d);
    address.sin_port = htons(static_cast<std::uint16_t>(p1 * 256 + p2));
    m_data.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return m_data && ::connect(m_data.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool FtpPeer::AcceptPassive() {
    if (!m_passive || !WaitReadable(m_passive.Get())) return false;
    m_data.Reset(::accept4(m_passive.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    // The passive listener is closed after one accept, so each Passive step serves a single data
    // connection.
    m_passive.Reset();
    return m_data.Valid();
}

bool FtpPeer::Step(const PeerStep& step) {
    using Kind = PeerStep::Kind;
    // Stores the step's kind as its enum number plus its text, then returns false so that each
    // case can end in "ok || failed(...)".
    const auto failed = [&](const char* what) {
        Fail(std::string(what) + " failed at step " + std::to_string(static_cast<int>(step.kind)) + " " +
             step.text);
        return false;
    };
    switch (step.kind) {
        case Kind::Reply:
            return SendAll(m_control.Get(), step.text + "\r\n") || failed("reply");
        case Kind::Raw:
            return SendAll(m_control.Get(), step.text) || failed("raw");
        case Kind::Command: {
            std::string line;
            if (!ReadCommand(line)) return failed("command");
            Record(line);
            return true;
        }
        case Kind::Connect:
            return ConnectToPortAddress() || failed("connect to PORT address");
        case Kind::Passive: {
            std::uint16_t port = 0;
            m_passive = ListenOnLoopback(port);
            // Port 50000 is announced as 50000/256 = 195 and 50000%256 = 80, giving
            // "(127,0,0,1,195,80)".
            const std::string reply = "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) +
                                      "," + std::to_string(port % 256) + ")\r\n";
            return (m_passive && SendAll(m_control.Get(), reply)) || failed("passive");
        }
        case Kind::Accept:
            return AcceptPassive() || failed("accept");
        case Kind::Send:
            return SendAll(m_data.Get(), step.text) || failed("send");
        case Kind::SendBytes: {
            // The block is refilled with PatternByte of the absolute offset, so the pattern runs
            // on across blocks; a count of 70000 sends 65536 bytes, then 4464.
            std::string block(64 * 1024, '\0');
            for (std::int64_t done = 0; done < step.count;) {
                const std::int64_t n = std::min<std::int64_t>(step.count - done, block.size());
                for (std::int64_t i = 0; i < n; ++i) block[i] = PatternByte(done + i);
                if (!SendAll(m_data.Get(), std::string_view(block).substr(0, n))) break;  // the client closed
                done += n;
            }
            // Returns true even when sending stopped early, so a client that closes mid-transfer
            // does not fail the script.
            return true;
        }
        case Kind::Receive: {
            char buffer[65536];
            for (;;) {
                if (!WaitReadable(m_data.Get())) return failed("receive");
                const ssize_t got = ::recv(m_data.Get(), buffer, sizeof buffer, 0);
                if (got < 0) return failed("receive");
                // A result of 0 is the client's orderly close, which is the normal end of Receive.
                if (got == 0) break;
                // The lock is taken per chunk, so Received() can be read while data still arrives.
                std::lock_guard lock(m_mutex);
                m_received.append(buffer, static_cast<std::size_t>(got));
            }
            m_data.Reset();
            return true;
        }
        case Kind::WaitDataEnd: {
            char buffer[65536];
            for (;;) {
                if (!WaitReadable(m_data.Get())) return failed("wait for data end");
                // Incoming bytes are thrown away; only the close or an error ends the wait.
                if (::recv(m_data.Get(), buffer, sizeof buffer, 0) <= 0) break;
            }
            m_data.Reset();
            return true;
        }
        case Kind::CloseData:
            m_data.Reset();
            return true;
        case Kind::ResetData: {
            // SO_LINGER on with a zero timeout makes close drop unsent data and send RST instead
            // of FIN.
            const linger hard{1, 0};
            ::setsockopt(m_data.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            m_data.Reset();
            return true;
        }
        case Kind::Hangup:
            m_control.Reset();
            return true;
        case Kind::Pause: {
            // Pause waits on the stop pipe instead of sleeping, so destroying the peer cuts it
            // short.
            pollfd stop{m_stopRead.Get(), POLLIN, 0};
            ::poll(&stop, 1, static_cast<int>(step.count));
            return true;
        }
    }
    // Reached only for a kind value outside the listed cases.
    return false;
}

}  // namespace brastovel::testing
