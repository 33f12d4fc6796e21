// The transfer steps of TCustomFtpCli: PORT (or PASV), REST, RETR / LIST / NLST and STOR / APPE.

#include <cstdio>
#include <optional>

#include "net/ftpcli.h"
#include "net/reply.h"
#include "platform/files.h"
#include "platform/tick.h"

namespace brastovel::net {
namespace {

// The port of a 227 reply, "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" (RFC 959 §4.1.2).
// The host numbers are not used: the data connection goes to the server of the control connection,
// so a reply cannot send it elsewhere.
std::optional<std::uint16_t> PassivePort(std::string_view reply) {
    // Text before '(' is skipped, and the reply is invalid without one.
    const std::size_t open = reply.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    unsigned h1, h2, h3, h4, p1, p2;
    char close = 0;
    // The copy gives sscanf a NUL-terminated string.
    const std::string numbers(reply.substr(open + 1));
    // All seven fields must convert, and ')' must follow p2 directly. "(192,168,1,2,19,137)"
    // passes, while a blank before ')' fails. p1 and p2 are capped at 255, so the port fits 16
    // bits.
    if (std::sscanf(numbers.c_str(), "%u,%u,%u,%u,%u,%u%c", &h1, &h2, &h3, &h4, &p1, &p2, &close) != 7 ||
        close != ')' || p1 > 255 || p2 > 255)
        return std::nullopt;
    // 19 * 256 + 137 gives port 5001.
    return static_cast<std::uint16_t>(p1 * 256 + p2);
}

// "a,b,c,d" of a dotted address.
std::string Commas(std::string text) {
    for (char& c : text)
        if (c == '.') c = ',';
    return text;
}

// Both the download and the upload final-reply handlers accept these two codes as success.
bool IsFinalTransferReply(int code) {
    return code == 226 || code == 250;
}

}  // namespace

bool TCustomFtpCli::StartPort() {
    // Clears the data side of any earlier attempt before each transfer.
    m_data.Reset();
    // ConnectPassive later reads the port from m_pasvReply.
    if (m_passive) return SendStepCommand(Step::Port, "PASV");
    const std::string local = m_control.GetLocalAddrText();
    const std::string server = m_control.PeerAddr();
    // The listener is bound to the address it is announced with, not to every interface.
    const std::uint16_t port = m_data.Listen(local, server);
    // A loopback server is given the loopback address; otherwise the local address of the control
    // connection is used. Port 5001 is sent as ",19,137".
    const std::string host = server == "127.0.0.1" ? "127,0,0,1" : Commas(local);
    return SendStepCommand(
        Step::Port, "PORT " + host + "," + std::to_string(port / 256) + "," + std::to_string(port % 256));
}

bool TCustomFtpCli::StartRest() {
    // A resumed put keeps the ResumeAt set by the caller.
    const bool store = m_highLevel && (m_requestType == TFtpRequest::ftpRqResumePut ||
                                       m_requestType == TFtpRequest::ftpRqConnectResumePut);
    // ResumeAt becomes the local file size, or -1 when the size is unknown. For 1048576 bytes
    // "REST 1048576" is sent; for 0 or -1 the step completes at once with 0 and sends no REST.
    if (!store && !Options.Contains(TFtpOption::ftpNoAutoResumeAt))
        ResumeAt = platform::FileSize(LocalFileName).value_or(-1);
    if (ResumeAt <= 0) {
        Complete(0);
        return true;
    }
    return SendStepCommand(Step::Rest, "REST " + std::to_string(ResumeAt));
}

// Returns false after FailTransfer has already completed the request, so callers must stop.
bool TCustomFtpCli::ConnectPassive(std::string_view failurePrefix, int failureCode) {
    const std::optional<std::uint16_t> port = PassivePort(m_pasvReply);
    try {
        // Throwing sends a bad reply through the same catch as a connect failure, so both complete
        // with failureCode.
        if (!port) throw FtpException("Invalid PASV reply: " + m_pasvReply);
        m_data.Connect(m_hostAddr, *port);
    } catch (const std::exception& e) {
        FailTransfer(ExceptionReplyText(failurePrefix, e), failureCode);
        return false;
    }
    return true;
}

bool TCustomFtpCli::StartDownload(Step step) {
    const char* command = step == Step::Retr ? "RETR" : step == Step::List ? "LIST" : "NLST";
    if (!m_connected) return Refuse(std::string(command) + ": not connected");
    if (LocalFileName.empty() && !DisplayFileFlag) return Refuse("LocalFileName empty");
    // A high-level request keeps its own request type; only a direct call sets it from the step.
    if (!m_highLevel)
        m_requestType = step == Step::Retr   ? TFtpRequest::ftpRqGet
                        : step == Step::List ? TFtpRequest::ftpRqDir
                                             : TFtpRequest::ftpRqNameList;
    m_dataCommand = command;
    m_upload = false;
    m_transferRunning = true;
    // Both flags must become true again before CheckTransferComplete can finish this transfer.
    m_finalReplyReceived = m_dataClosed = false;
    m_dataCloseError = 0;
    m_data.BeginDownload(DisplayFileFlag);
    // The local file is there before the server is asked: a refused RETR leaves it empty.
    if (!DisplayFileFlag && !m_data.File().OpenForDownload(LocalFileName, ResumeAt, FileLock())) {
        FailTransfer("Unable to open local file " + LocalFileName, 550);
        // Returns true because the request is handled: FailTransfer already completed it with 550.
        return true;
    }
    SetState(TFtpState::ftpWaitingResponse);
    // A download sends its command right after the passive connect starts; an upload waits for
    // OnDataConnected.
    if (m_passive && !ConnectPassive("550", 550)) return true;
    m_awaiting = Awaiting::DataFirstReply;
    // An empty HostFileName sends the bare command, such as "LIST".
    SendCommand(HostFileName.empty() ? m_dataCommand : m_dataCommand + " " + HostFileName);
    return true;
}

bool TCustomFtpCli::StartUpload(Step step) {
    if (!m_connected) return Refuse("STOR/APPE: not connected");
    if (LocalFileName.empty()) return Refuse("LocalFileName empty");
    const bool append = step == Step::Appe;
    m_requestType = append ? TFtpRequest::ftpRqAppend : TFtpRequest::ftpRqPut;
    m_dataCommand = append ? "APPE" : "STOR";
    m_upload = true;
    m_transferRunning = true;
    m_finalReplyReceived = m_dataClosed = false;
    m_dataCloseError = 0;
    m_data.BeginUpload();
    bool cancel = false;
    // The handler can veto the upload by setting cancel; it then completes with 426 before any
    // file is opened.
    if (OnReadyToTransmit) OnReadyToTransmit(*this, cancel);
    if (cancel) {
        SetFailure("426 Transmit cancelled by application", 426);
        Display("! " + m_errorMessage);
        m_requestResult = 426;
        Complete(426);
        return true;
    }
    if (!m_data.File().OpenForUpload(LocalFileName, ResumeAt, FileLock())) {
        SetFailure("426 Unable to open local file " + LocalFileName, 426);
        Display("! " + m_errorMessage);
        m_requestResult = 426;
        Complete(426);
        return true;
    }
    SetState(TFtpState::ftpWaitingResponse);
    if (m_passive) {
        // On failure ConnectPassive has already completed the request.
        ConnectPassive("426", 426);  // the command follows once the data connection is up
        return true;
    }
    m_awaiting = Awaiting::StoreFirstReply;
    SendCommand(m_dataCommand + " " + HostFileName);
    return true;
}

void TCustomFtpCli::FailTransfer(std::string line, int code) {
    m_lastResponse = std::move(line);
    m_statusCode = code;
    // The first error message is kept; later failures change only the last response and the code.
    if (m_errorMessage.empty()) m_errorMessage = m_lastResponse;
    m_data.Reset();
    m_requestResult = code;
    Complete(code);
}

void TCustomFtpCli::OnDataConnected(int error) {
    // Events that arrive after the request completed, or with no transfer running, are ignored.
    if (!m_transferRunning || m_requestDone) return;
    if (error != 0) {
        FailTransfer("Unable to establish data connection, error #" + std::to_string(error), 550);
        return;
    }
    // A download already sent its command; only an upload waits for the connection to send STOR or
    // APPE.
    if (!m_upload) return;
    m_awaiting = Awaiting::StoreFirstReply;
    SendCommand(m_dataCommand + " " + HostFileName);
}

// The server refused the transfer in its first reply, or failed it in its final one.
void TCustomFtpCli::EndTransferRefused(const Reply& reply) {
    if (m_errorMessage.empty()) m_errorMessage = reply.Line;
    m_awaiting = Awaiting::Nothing;
    m_data.Reset();
    // Clearing ResumeAt keeps the next transfer from resuming at this offset.
    ResumeAt = 0;
    m_requestResult = reply.Code;
    Complete(reply.Code);
}

void TCustomFtpCli::OnDataFirstReply(const Reply& reply) {
    // 150 and 125 are preliminary replies; any other code, such as 550, ends the request with that
    // code.
    if (reply.Code == 150 || reply.Code == 125) {
        m_awaiting = Awaiting::DataFinalReply;
        return;
    }
    EndTransferRefused(reply);
}

void TCustomFtpCli::OnDataFinalReply(const Reply& reply) {
    // A second 125 here is treated like a final reply.
    if (reply.Code == 125 || IsFinalTransferReply(reply.Code)) {
        m_awaiting = Awaiting::Nothing;
        m_finalReplyReceived = true;
        CheckTransferComplete();
        return;
    }
    Display("! RETR/LIST/NLST Failed");
    EndTransferRefused(reply);
}

void TCustomFtpCli::OnStoreFirstReply(const Reply& reply) {
    if (reply.Code == 150 || reply.Code == 125) {
        m_awaiting = Awaiting::StoreFinalReply;
        m_data.ServerAccepted();
        return;
    }
    EndTransferRefused(reply);
}

void TCustomFtpCli::OnStoreFinalReply(const Reply& reply) {
    if (IsFinalTransferReply(reply.Code)) {
        m_awaiting = Awaiting::Nothing;
        m_finalReplyReceived = true;
        CheckTransferComplete();
        return;
    }
    Display("! STOR Failed");
    EndTransferRefused(reply);
}

void TCustomFtpCli::OnDataClosed(int error) {
    // Records the close even if the final reply has not arrived yet.
    if (!m_transferRunning || m_requestDone) return;
    m_dataClosed = true;
    m_dataCloseError = error;
    CheckTransferComplete();
}

// Complete only when both the final reply and the end of the data connection are there, in either
// order; a data connection that ended with an error, or a local file that failed, fails the transfer
// even after a positive reply.
void TCustomFtpCli::CheckTransferComplete() {
    // Whichever of the reply and the close comes second finishes the transfer; the first one only
    // sets its flag.
    if (!m_finalReplyReceived || !m_dataClosed) return;
    ShowTransferSummary();
    ResumeAt = 0;
    // A close error takes precedence, so abort and local-file failures are checked only when the
    // close was clean.
    int result = m_dataCloseError;
    if (result != 0 && m_errorMessage.empty())
        m_errorMessage = "426 Data connection: " + std::string(WSocketErrorDesc(result)) +
                         " (Winsock error #" + std::to_string(result) + ")";
    if (result == 0 && m_data.Aborted()) {
        result = 426;
        SetFailure("426 Operation aborted.", 426);
    } else if (result == 0 && m_data.LocalFailure()) {
        result = m_upload ? 426 : 550;
        SetFailure(m_upload ? "426 Error reading file " + LocalFileName
                            : "550 Error writing local file " + LocalFileName,
                   result);
    }
    m_transferRunning = false;
    m_requestResult = result;
    Complete(result);
}

void TCustomFtpCli::ShowTransferSummary() {
    const std::int64_t stop = platform::TickCount();
    // With no start tick the elapsed time is 0, and the rate is left out.
    const std::int64_t start = m_data.StartTick() != 0 ? m_data.StartTick() : stop;
    const std::int64_t elapsed = stop - start;
    const std::int64_t bytes = m_data.ByteCount();
    std::string text = "! " + std::to_string(bytes) + " bytes received/sent in " +
                       std::to_string(elapsed / 1000) + " seconds";
    if (elapsed != 0) {
        // Small counts multiply first to keep precision: 20000 bytes in 3000 ms gives 6666, where
        // dividing first would give 6000. For 1000000 bytes in 4000 ms the result is 250 * 1000 =
        // 250000.
        const std::int64_t rate = bytes < 32768 ? bytes * 1000 / elapsed : bytes / elapsed * 1000;
        text += " (" + std::to_string(rate) + " Bytes/sec)";
    }
    Display(text);
}

}  // namespace brastovel::net
