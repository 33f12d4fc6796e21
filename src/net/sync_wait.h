#pragma once
// The synchronous request wait shared by the blocking clients (TFtpClient, TSyncSmtpCli,
// TSyncPop3Cli): start an asynchronous request, then pump the thread's message loop until the client
// is idle again or the time-out passes.
//
// Waiting blocks in the loop (no spinning); every event of every socket, and every client event
// (OnResponse, OnProgress ...), runs inside the wait on the calling thread.

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/message_loop.h"

namespace brastovel::net {

// What a request reports when its wait timed out.
inline constexpr int kSyncTimeoutStatus = 426;
inline constexpr std::string_view kSyncTimeoutText = "426 Timeout";

// What the wait needs from its client.
class SyncClient {
public:
    virtual ~SyncClient() = default;
    // The client is ready for the next request (FTP: ready or internal ready; SMTP, POP3: the
    // internal state is ready).
    virtual bool SyncReady() const = 0;
    // The request that just ended has result 0.
    virtual bool SyncSucceeded() const = 0;
    // Time-out: the client's abort; closes its connections.
    virtual void SyncAbort() = 0;
    // Time-out, after the abort's consequences ran: ErrorMessage := kSyncTimeoutText,
    // StatusCode := kSyncTimeoutStatus.
    virtual void SyncTimedOut() = 0;
};

class SyncWait {
public:
    static constexpr int kDefaultTimeout = 15;

    explicit SyncWait(SyncClient& client, platform::MessageLoop& loop = platform::MessageLoop::Current())
        : m_client(client), m_loop(loop) {}

    // Seconds; 0 or less waits without limit (until the application terminates).
    int Timeout() const { return m_timeout; }
    void SetTimeout(int seconds) { m_timeout = seconds; }
    // False: the application's pump (MessageLoop::ProcessMessages); true: the socket's own
    // (MessageLoop::PumpMessages).
    bool MultiThreaded() const { return m_multiThreaded; }
    void SetMultiThreaded(bool value) { m_multiThreaded = value; }

    // Calls start (which begins the asynchronous request); when it returns normally the result is
    // WaitUntilReady(). An exception from start is swallowed and the result is false without
    // waiting; the client's error text keeps its previous value.
    bool Synchronize(const std::function<void()>& start);

    // Pumps until the client is ready (result: SyncSucceeded) or the deadline passes or the
    // application terminates (abort, pending messages run, SyncTimedOut, result false).
    bool WaitUntilReady();

    // Moves the deadline of the running wait to now + Timeout (FTP: on every progress notification,
    // so the time-out limits inactivity). Without a running wait it does nothing.
    void MoveDeadline();

private:
    bool Expired() const;
    std::int64_t Remaining() const;
    void Pump();
    bool TimeOut();

    SyncClient& m_client;
    platform::MessageLoop& m_loop;
    int m_timeout = kDefaultTimeout;
    bool m_multiThreaded = false;
    int m_running = 0;  // nesting of WaitUntilReady
    std::int64_t m_deadline = 0;
};

}  // namespace brastovel::net
