// Idle cost of the synchronous wait, for bench/socket.sh: a request to a peer that never answers,
// waited for with a time-out of SECONDS (5 by default). Prints the wall and CPU seconds of the wait;
// exit status 0 when it ended by time-out as it should.
//
//   socket_idle [SECONDS]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "net/sync_wait.h"
#include "net/wsocket.h"
#include "platform/message_loop.h"

namespace {

using namespace brastovel;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Sends one line and is ready when anything comes back; the peer never answers.
class SilentRequest : public net::SyncClient {
public:
    bool SyncReady() const override { return ready; }
    bool SyncSucceeded() const override { return true; }
    void SyncAbort() override {
        socket.Abort();
        ready = true;
    }
    void SyncTimedOut() override { timedOut = true; }

    net::TWSocket socket;
    bool ready = true;
    bool timedOut = false;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    platform::MessageLoop loop;

    net::TWSocket listening;  // accepts and stays silent
    net::TWSocket peer;
    listening.SetAddr("127.0.0.1");
    listening.SetPort("0");
    listening.OnSessionAvailable = [&](net::TCustomWSocket&, int) { peer.Dup(listening.Accept()); };
    listening.Listen();

    SilentRequest request;
    net::SyncWait wait(request, loop);
    wait.SetTimeout(seconds);
    request.socket.OnDataAvailable = [&](net::TCustomWSocket& sender, int) {
        sender.ReceiveStr();
        request.ready = true;
    };
    request.socket.OnSessionConnected = [&](net::TCustomWSocket&, int) { request.ready = true; };
    const bool connected = wait.Synchronize([&] {
        request.ready = false;
        request.socket.SetAddr("127.0.0.1");
        request.socket.SetPort(listening.GetLocalPortText());
        request.socket.Connect();
    });

    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const bool answered = wait.Synchronize([&] {
        request.ready = false;
        request.socket.SendStr("HELLO\r\n");
    });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("idle-wait %.3f %.4f\n", wall, CpuSeconds() - cpuBefore);
    return connected && !answered && request.timedOut ? 0 : 1;
}
