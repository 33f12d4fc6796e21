// TFtpClient: the blocking forms of TCustomFtpCli's requests.

#include "net/ftpcli.h"

namespace brastovel::net {

TFtpClient::TFtpClient(platform::MessageLoop& loop) : TCustomFtpCli(loop), m_wait(*this, loop) {}

// Applies the setting to the waiter and to both sockets, so all three agree.
void TFtpClient::SetMultiThreaded(bool value) {
    m_wait.SetMultiThreaded(value);
    ControlSocket().SetMultiThreaded(value);
    DataSocket().SetMultiThreaded(value);
}

// The binary flag is set before the request starts, so TypeSetAsync sees it; the result is that of
// Run.
bool TFtpClient::TypeBinary() {
    SetBinary(true);
    return Run(&TCustomFtpCli::TypeSetAsync);
}

// Hands m_wait.Synchronize a lambda that calls start on this object, and returns what Synchronize
// returns.
bool TFtpClient::Run(void (TCustomFtpCli::*start)()) {
    return m_wait.Synchronize([this, start] { (this->*start)(); });
}

bool TFtpClient::TriggerProgress(std::int64_t count) {
    const bool abort = TCustomFtpCli::TriggerProgress(count);
    m_wait.MoveDeadline();  // the time-out limits silence, not the length of a transfer
    return abort;
}

bool TFtpClient::SyncReady() const {
    return State() == TFtpState::ftpReady || State() == TFtpState::ftpInternalReady;
}

// A request result of 0 counts as success, any other value as failure.
bool TFtpClient::SyncSucceeded() const {
    return RequestResult() == 0;
}

void TFtpClient::SyncAbort() {
    Abort();
}

void TFtpClient::SyncTimedOut() {
    SetFailure(kSyncTimeoutText, kSyncTimeoutStatus);
}

}  // namespace brastovel::net
