// Throughput of the socket layer, for bench/socket.sh: SIZE bytes over one TCP connection on
// 127.0.0.1, in one of two ways.
//
//   socket_throughput wsocket SIZE   two TWSockets, each on its own thread and message loop: the sender
//                                    queues 128 KiB from OnDataSent, the receiver reads 128 KiB blocks in
//                                    OnDataAvailable
//   socket_throughput socat SIZE     the plain blocking copy: one socat reads /dev/zero into the
//                                    connection, another copies it to /dev/null, both with 128 KiB buffers
//
// Prints one line: mode, wall seconds, CPU seconds (user + system of all threads or both socats),
// peak RSS in KiB (the process, or the larger socat). Exit status 0 when every byte arrived.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/wsocket.h"
#include "platform/message_loop.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace {

using namespace brastovel;

constexpr std::size_t kChunk = 128 * 1024;

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RunUntil(platform::MessageLoop& loop, const bool& done) {
    while (!done) {
        loop.WaitMessage(-1);
        loop.ProcessMessages();
    }
}

// Listens, takes one connection and counts what arrives until the sender closes.
std::int64_t Receive(std::promise<std::string>& port) {
    platform::MessageLoop loop;
    net::TWSocket listening;
    net::TWSocket server;
    std::vector<char> buffer(kChunk);
    std::int64_t received = 0;
    bool done = false;
    listening.SetAddr("127.0.0.1");
    listening.SetPort("0");
    listening.OnSessionAvailable = [&](net::TCustomWSocket&, int) {
        server.Dup(listening.Accept());
        listening.Close();
    };
    server.OnDataAvailable = [&](net::TCustomWSocket& sender, int) {
        const std::int64_t count = sender.Receive(buffer);
        if (count > 0) received += count;
    };
    server.OnSessionClosed = [&](net::TCustomWSocket&, int) { done = true; };
    listening.Listen();
    port.set_value(listening.GetLocalPortText());
    RunUntil(loop, done);
    return received;
}

// Connects and sends size bytes, one chunk whenever the queue has drained, then closes.
void Send(const std::string& port, std::int64_t size) {
    platform::MessageLoop loop;
    net::TWSocket client;
    const std::vector<char> chunk(kChunk, 'x');
    std::int64_t queued = 0;
    bool done = false;
    const auto next = [&](net::TCustomWSocket& sender, int) {
        if (queued >= size) {
            sender.Close();
            done = true;
            return;
        }
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(size - queued, kChunk));
        queued += sender.Send(std::span<const char>(chunk.data(), count));
    };
    client.OnSessionConnected = next;
    client.OnDataSent = next;
    client.OnSessionClosed = [&](net::TCustomWSocket&, int) { done = true; };
    client.SetAddr("127.0.0.1");
    client.SetPort(port);
    client.SetLingerOnOff(net::TSocketLingerOnOff::wsLingerOff);  // a graceful close keeps what is in flight
    client.Connect();
    RunUntil(loop, done);
}

int RunWSocket(std::int64_t size) {
    const auto start = std::chrono::steady_clock::now();
    std::promise<std::string> port;
    auto received = std::async(std::launch::async, [&] { return Receive(port); });
    std::thread sender([&, portText = port.get_future().get()] { Send(portText, size); });
    sender.join();
    const std::int64_t got = received.get();
    const double wall = Since(start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("wsocket %.3f %.3f %ld\n", wall, Seconds(usage.ru_utime) + Seconds(usage.ru_stime),
                usage.ru_maxrss);
    if (got != size)
        std::fprintf(stderr, "received %lld of %lld bytes\n", static_cast<long long>(got),
                     static_cast<long long>(size));
    return got == size ? 0 : 1;
}

// A connected pair of blocking TCP sockets on 127.0.0.1.
std::pair<platform::UniqueFd, platform::UniqueFd> ConnectedPair() {
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener.Get(), 1);
    ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    platform::UniqueFd server(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    return {std::move(client), std::move(server)};
}

// Starts socat with fd as its descriptor 3.
pid_t SpawnSocat(int fd, std::vector<std::string> arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 3);
    arguments.insert(arguments.begin(), "socat");
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "socat", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int RunSocat(std::int64_t size) {
    auto [client, server] = ConnectedPair();
    const auto start = std::chrono::steady_clock::now();
    const std::string buffer = "-b" + std::to_string(kChunk);
    const pid_t receiver = SpawnSocat(server.Get(), {"-u", buffer, "FD:3", "GOPEN:/dev/null"});
    const pid_t sender =
        SpawnSocat(client.Get(), {"-u", buffer, "GOPEN:/dev/zero,readbytes=" + std::to_string(size), "FD:3"});
    client.Reset();
    server.Reset();
    if (receiver < 0 || sender < 0) return 1;
    double cpu = 0;
    long rss = 0;
    bool ok = true;
    for (const pid_t pid : {sender, receiver}) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        cpu += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        rss = std::max(rss, usage.ru_maxrss);
    }
    std::printf("socat %.3f %.3f %ld\n", Since(start), cpu, rss);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s wsocket|socat SIZE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::int64_t size = std::atoll(argv[2]);
    return mode == "wsocket" ? RunWSocket(size) : RunSocat(size);
}
