#pragma once
// FtpCli: an event-driven FTP client (RFC 959) that runs one request at a time over a control
// connection and, for transfers, a data connection (net/ftpdata.h); and TFtpClient, which turns every
// request into a blocking call with a time-out (net/sync_wait.h).
//
// A request is one command (a "single" request) or a fixed sequence of steps (a "compound" request,
// e.g. Connect = OPEN, USER, PASS). Steps run in this order: OPEN, USER, PASS, CWD, CDUP, TYPE, PORT,
// REST, RETR, STOR, APPE, LIST, NLST, SYST, MKD, RMD, RNFR, RNTO, SIZE, DELE, PWD, QUOTE, QUIT. A step
// whose reply is refused ends the request, skipping everything but a pending QUIT. Completion is posted:
// OnRequestDone runs from the message loop, after the state is ready again.
//
// Failures. Argument and state errors go through HandleError: OnError when set, else FtpException
// ("FTP component not ready", "FTP component already connected", "FTP component not connected",
// "UserName emtpy", "Password emtpy", "HostDirName emtpy", "FTP component connected", "LocalFileName
// empty", "RETR: not connected", "STOR/APPE: not connected" ...). Raised while a request is being
// started, the exception reaches the caller and nothing of the request runs; a later step of a
// compound request that cannot start fails the request with that text in ErrorMessage. Protocol and
// network failures are no exceptions: the request ends with a non-zero result, ErrorMessage holds the
// first failing reply line and StatusCode its code. Local failures are written like replies:
// "500 <description> (Winsock error #<n>)" for look-up and connect errors, "Unable to open local file
// <name>" (download, 550), "426 Unable to open local file <name>" (upload), "Unable to establish data
// connection, error #<n>" (550), "426 Transmit cancelled by application", "550 Error writing local
// file <name>", "426 Error reading file <name>", "426 Operation aborted." (Abort, or an abort asked
// by OnProgress), and "426 Connection closed" when the control connection ends while a reply is
// awaited: a transfer whose final reply never came has failed.
//
// Limits: a reply line longer than 4094 bytes is not FTP; the control connection is then closed.
// Sizes, offsets and byte counts are 64-bit.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/ftpdata.h"
#include "net/reply.h"
#include "net/reply_reader.h"
#include "net/sync_wait.h"
#include "net/wsocket.h"
#include "platform/message_loop.h"

namespace brastovel::net {

enum class TFtpState : int {
    ftpNotConnected = 0,
    ftpReady = 1,
    ftpInternalReady = 2,  // between the steps of a compound request
    ftpDnsLookup = 3,
    ftpConnected = 4,  // banner accepted
    ftpAbort = 5,
    ftpWaitingBanner = 7,
    ftpWaitingResponse = 8,
};

enum class TFtpShareMode : int {
    ftpShareCompat = 0,
    ftpShareExclusive = 1,
    ftpShareDenyWrite = 2,
    ftpShareDenyRead = 3,
    ftpShareDenyNone = 4,
};

enum class TFtpConnectionType : int {
    ftpDirect = 0,
    ftpProxy = 1,
    ftpSocks4 = 2,
    ftpSocks4A = 3,
    ftpSocks5 = 4
};

enum class TFtpOption : int { ftpAcceptLF = 0, ftpNoAutoResumeAt = 1 };

// A set of TFtpOption.
class TFtpOptions {
public:
    constexpr TFtpOptions() = default;
    constexpr TFtpOptions(std::initializer_list<TFtpOption> options) {
        for (const auto option : options) m_bits |= Bit(option);
    }
    constexpr bool Contains(TFtpOption option) const { return (m_bits & Bit(option)) != 0; }
    constexpr bool operator==(const TFtpOptions&) const = default;

private:
    static constexpr unsigned Bit(TFtpOption option) { return 1u << static_cast<int>(option); }
    unsigned m_bits = 0;
};

// The request codes reported by OnRequestDone.
enum class TFtpRequest : int {
    ftpRqNone = 0,
    ftpRqOpen = 1,
    ftpRqUser = 2,
    ftpRqPass = 3,
    ftpRqCwd = 4,
    ftpRqConnect = 5,
    ftpRqConnectGet = 6,
    ftpRqDir = 7,
    ftpRqNameList = 8,
    ftpRqPort = 9,
    ftpRqGet = 10,
    ftpRqConnectDir = 11,
    ftpRqConnectNameList = 12,
    ftpRqConnectSyst = 13,
    ftpRqSyst = 14,
    ftpRqQuit = 15,
    ftpRqSize = 16,
    ftpRqPut = 17,
    ftpRqAppend = 18,
    ftpRqMkd = 21,
    ftpRqRmd = 22,
    ftpRqConnectRename = 23,
    ftpRqDele = 24,
    ftpRqRename = 25,
    ftpRqRnto = 26,
    ftpRqRnfr = 27,
    ftpRqDelete = 28,
    ftpRqConnectMkd = 29,
    ftpRqConnectRmd = 30,
    ftpRqPwd = 31,
    ftpRqQuote = 32,
    ftpRqCdup = 33,
    ftpRqConnectQuote = 34,
    ftpRqConnectPut = 35,
    ftpRqType = 36,
    ftpRqRest = 37,
    ftpRqResumeGet = 38,
    ftpRqConnectResumeGet = 39,
    ftpRqResumePut = 40,
    ftpRqConnectResumePut = 41,
};

class FtpException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A local failure written like a reply: code + " " + exception class name + ": " + message.
std::string ExceptionReplyText(std::string_view code, const std::exception& e);

class TCustomFtpCli;

using TFtpDisplay = std::function<void(TCustomFtpCli& sender, std::string& msg)>;
using TFtpCommand = std::function<void(TCustomFtpCli& sender, std::string& cmd)>;
using TFtpNotify = std::function<void(TCustomFtpCli& sender)>;
using TFtpProgress = std::function<void(TCustomFtpCli& sender, std::int64_t count, bool& abort)>;
using TFtpSessionEvent = std::function<void(TCustomFtpCli& sender, int error)>;
using TFtpRequestDone = std::function<void(TCustomFtpCli& sender, TFtpRequest rqType, int error)>;
using TFtpReadyToTransmit = std::function<void(TCustomFtpCli& sender, bool& cancel)>;
using TFtpBgException = std::function<void(TCustomFtpCli& sender, const std::exception& e, bool& canClose)>;
using TFtpError = std::function<void(TCustomFtpCli& sender, std::string_view text)>;

class TCustomFtpCli {
public:
    explicit TCustomFtpCli(platform::MessageLoop& loop = platform::MessageLoop::Current());
    virtual ~TCustomFtpCli();
    TCustomFtpCli(const TCustomFtpCli&) = delete;
    TCustomFtpCli& operator=(const TCustomFtpCli&) = delete;

    // --- Properties (texts are Windows-1251).
    std::string HostName;
    std::string Port = "ftp";  // number or service name
    std::string UserName;
    std::string PassWord;
    std::string HostDirName;    // argument of CWD
    std::string HostFileName;   // argument of SIZE, DELE, RETR, STOR, MKD, RMD, RNFR, LIST ...
    std::string LocalFileName;  // local file of a transfer; new name of RNTO; text of QUOTE
    std::string ProxyServer;
    bool DisplayFileFlag = false;  // received data goes to OnDisplayFile instead of a file
    TFtpOptions Options{TFtpOption::ftpAcceptLF};
    // Restart offset of the next transfer; reset to 0 when a transfer ends or is refused.
    std::int64_t ResumeAt = 0;

    bool Binary() const { return m_typeChar == 'I'; }
    void SetBinary(bool binary) { m_typeChar = binary ? 'I' : 'A'; }
    TFtpShareMode ShareMode() const;
    void SetShareMode(TFtpShareMode mode);
    TFtpConnectionType ConnectionType() const { return m_connectionType; }
    // Only while not connected ("FTP component connected"). Proxy and SOCKS types switch passive
    // mode on (for good); SOCKS types also set both sockets' SOCKS level and user-code authentication.
    void SetConnectionType(TFtpConnectionType type);
    bool Passive() const { return m_passive; }
    const std::string& SocksServer() const { return m_control.SocksServer(); }
    void SetSocksServer(std::string_view value);
    const std::string& SocksPort() const { return m_control.SocksPort(); }
    void SetSocksPort(std::string_view value);
    const std::string& SocksUserCode() const { return m_control.SocksUsercode(); }
    void SetSocksUserCode(std::string_view value);
    const std::string& SocksPassword() const { return m_control.SocksPassword(); }
    void SetSocksPassword(std::string_view value);

    // --- Results, readable after a request.
    TFtpState State() const { return m_state; }
    // The control connection is not closed.
    bool Connected() const { return m_control.State() != TSocketState::wsClosed; }
    int StatusCode() const { return m_statusCode; }
    const std::string& LastResponse() const { return m_lastResponse; }
    const std::string& ErrorMessage() const { return m_errorMessage; }
    std::int64_t SizeResult() const { return m_sizeResult; }
    const std::string& DirResult() const { return m_dirResult; }
    std::int64_t ByteCount() const { return m_data.ByteCount(); }
    TFtpRequest RequestType() const { return m_requestType; }
    // 0 when the last request succeeded, else its failing code.
    int RequestResult() const { return m_requestResult; }

    TWSocket& ControlSocket() { return m_control; }
    TWSocket& DataSocket() { return m_data.Socket(); }

    // --- Events (called only when set; sender first).
    TFtpDisplay OnDisplay;      // "> " + command, "< " + reply, "! " + note
    TFtpDisplay OnDisplayFile;  // received lines when DisplayFileFlag is set
    TFtpCommand OnCommand;      // before a command is sent; may change it
    TFtpNotify OnResponse;      // every line received on the control connection (LastResponse)
    TFtpProgress OnProgress;    // before each block of a transfer: count = ByteCount + ResumeAt
    TFtpSessionEvent OnSessionConnected;
    TFtpSessionEvent OnSessionClosed;
    TFtpRequestDone OnRequestDone;
    TFtpNotify OnStateChange;
    TFtpReadyToTransmit OnReadyToTransmit;  // before an upload; cancel fails it with 426
    TFtpBgException OnBgException;
    TFtpError OnError;  // replaces FtpException for argument and state errors

    // --- Asynchronous requests; each ends with OnRequestDone. Compound ones list their steps.
    void OpenAsync();              // OPEN: look-up, connect, banner 220
    void UserAsync();              // USER: {331, 230}
    void PassAsync();              // PASS: {230}
    void CwdAsync();               // CWD HostDirName: {200, 250, 257}; DirResult
    void ConnectAsync();           // OPEN, USER, PASS (PASS only after 331)
    void ConnectGetAsync();        // OPEN, USER, PASS, CWD, TYPE, PORT, RETR, QUIT
    void DirAsync();               // PORT, LIST [HostFileName] into LocalFileName
    void NameListAsync();          // PORT, NLST [HostFileName]
    void PortCommandAsync();       // PORT (PASV in passive mode): {200, 227}
    void GetAsync();               // PORT, RETR HostFileName into LocalFileName
    void ConnectDirAsync();        // OPEN, USER, PASS, CWD, PORT, LIST, QUIT
    void ConnectNameListAsync();   // OPEN, USER, PASS, CWD, PORT, NLST, QUIT
    void ConnectSystAsync();       // OPEN, USER, PASS, SYST, QUIT
    void SystAsync();              // SYST: {215}
    void QuitAsync();              // QUIT: {221}; ends when the connection has closed
    void SizeAsync();              // SIZE HostFileName: {213}; SizeResult
    void ConnectSizeAsync();       // OPEN, USER, PASS, CWD, SIZE, QUIT
    void PutAsync();               // PORT, STOR HostFileName from LocalFileName
    void AppendAsync();            // PORT, APPE HostFileName
    void MkdAsync();               // MKD HostFileName: {257}
    void RmdAsync();               // RMD HostFileName: {250, 257}
    void ConnectRenameAsync();     // OPEN, USER, PASS, CWD, RNFR, RNTO, QUIT
    void DeleAsync();              // DELE HostFileName: {250, 257}
    void RenameAsync();            // RNFR HostFileName, RNTO LocalFileName
    void RntoAsync();              // RNTO LocalFileName: {200, 250, 257}
    void RnfrAsync();              // RNFR HostFileName: {350}
    void DeleteAsync();            // DELE as a compound request
    void ConnectMkdAsync();        // OPEN, USER, PASS, CWD, MKD, QUIT
    void ConnectRmdAsync();        // OPEN, USER, PASS, CWD, RMD, QUIT
    void PwdAsync();               // PWD: {250, 257}; DirResult
    void QuoteAsync();             // LocalFileName sent as a command: any code below 500
    void CdupAsync();              // CDUP: {250}; DirResult
    void ConnectQuoteAsync();      // OPEN, USER, PASS, CWD, QUOTE, QUIT
    void ConnectPutAsync();        // OPEN, USER, PASS, CWD, TYPE, PORT, STOR, QUIT
    void ConnectAppendAsync();     // OPEN, USER, PASS, CWD, TYPE, PORT, APPE, QUIT
    void TypeSetAsync();           // TYPE I or A (Binary): {200}
    void RestAsync();              // REST ResumeAt: any code below 500; nothing when ResumeAt <= 0
    void ResumeGetAsync();         // PORT, REST <local size>, RETR: continues the local file on 350
    void ConnectResumeGetAsync();  // OPEN, USER, PASS, CWD, TYPE, PORT, REST, RETR, QUIT
    void ResumePutAsync();         // PORT, REST ResumeAt (when > 0), STOR from ResumeAt
    void ConnectResumePutAsync();  // OPEN, USER, PASS, CWD, TYPE, PORT, REST, STOR, QUIT

    // Ends everything at once: the look-up is cancelled, both connections are closed, a running
    // request fails with 426 "426 Operation aborted."; the state is ready afterwards.
    void Abort();

protected:
    // Fires OnProgress; true when the transfer is to be aborted.
    virtual bool TriggerProgress(std::int64_t count);
    void HandleError(std::string_view text);

protected:
    // A local failure written like a reply (the time-out of TFtpClient).
    void SetFailure(std::string_view text, int code);

private:
    enum class Step : int {
        Open,
        User,
        Pass,
        Cwd,
        Cdup,
        Type,
        Port,
        Rest,
        Retr,
        Stor,
        Appe,
        List,
        Nlst,
        Syst,
        Mkd,
        Rmd,
        Rnfr,
        Rnto,
        Size,
        Dele,
        Pwd,
        Quote,
        Quit,
        None,
    };
    using StepSet = std::uint32_t;
    static constexpr StepSet Bit(Step step) { return StepSet{1} << static_cast<int>(step); }

    // What the next final reply line goes to.
    enum class Awaiting : int {
        Nothing,
        Reply,
        DataFirstReply,
        DataFinalReply,
        StoreFirstReply,
        StoreFinalReply
    };

    void SetState(TFtpState state);
    void Display(std::string_view text);
    bool Ready() const;
    bool Refuse(std::string_view text);

    // Requests.
    void StartSingle(Step step);
    void StartCompound(TFtpRequest request, std::initializer_list<Step> steps);
    void AbandonRequest();
    void NextStep();
    Step TakeNextStep();
    bool StartStep(Step step);
    void FailStep(std::string_view text);
    bool SendStepCommand(Step step, std::string command);
    bool SendCommand(std::string command);
    void Complete(int error);
    void FinishRequest(int error);
    void HandleOwnMessage(const platform::Message& msg);
    void HandleBgException(const std::exception& e);

    // Control connection.
    bool StartOpen();
    void OnLookupDone(int error);
    void OnControlConnected(int error);
    void OnControlData();
    void OnControlClosed(int error);
    void HandleLine(std::string line);
    void HandleBanner(const Reply& reply);
    void HandleFinalReply(const Reply& reply);
    void CheckReply(const Reply& reply);
    void SetNetworkFailure(std::string text, int code);

    // Transfers.
    bool StartPort();
    bool StartRest();
    bool StartDownload(Step step);
    bool StartUpload(Step step);
    bool ConnectPassive(std::string_view failurePrefix, int failureCode);
    void FailTransfer(std::string line, int code);
    void EndTransferRefused(const Reply& reply);
    void OnDataFirstReply(const Reply& reply);
    void OnDataFinalReply(const Reply& reply);
    void OnStoreFirstReply(const Reply& reply);
    void OnStoreFinalReply(const Reply& reply);
    void OnDataConnected(int error);
    void OnDataClosed(int error);
    void CheckTransferComplete();
    void ShowTransferSummary();
    FtpLocalFile::Lock FileLock() const;

    platform::MessageTarget m_target;
    TWSocket m_control;
    FtpDataConnection m_data;
    ReplyReader m_reader;

    TFtpState m_state = TFtpState::ftpReady;
    char m_typeChar = 'I';
    int m_shareFlags = 16;
    TFtpConnectionType m_connectionType = TFtpConnectionType::ftpDirect;
    bool m_passive = false;

    std::string m_hostAddr;
    std::string m_lastResponse;
    std::string m_errorMessage;
    std::string m_pasvReply;
    std::string m_savedResponse;
    std::string m_refusal;  // text of the last refused step start
    int m_savedStatus = -1;
    int m_statusCode = 0;
    int m_requestResult = 0;
    int m_lastResult = 0;
    TFtpRequest m_requestType = TFtpRequest::ftpRqNone;
    StepSet m_steps = 0;
    Step m_step = Step::None;        // the step started last
    bool m_highLevel = false;        // a compound request is running
    bool m_requestDone = true;       // the running step has completed
    bool m_connected = false;        // the control connection's TCP connection is up
    bool m_quitting = false;         // QUIT's reply closes the connection instead of completing
    bool m_startingRequest = false;  // inside the call that started the request
    Awaiting m_awaiting = Awaiting::Nothing;
    std::vector<int> m_accepted;
    std::int64_t m_sizeResult = 0;
    std::string m_dirResult;

    // Transfer.
    std::string m_dataCommand;  // "RETR", "LIST" or "NLST"
    bool m_upload = false;
    bool m_transferRunning = false;
    bool m_finalReplyReceived = false;
    bool m_dataClosed = false;
    int m_dataCloseError = 0;
};

// The blocking client: every request is a call that returns true when the request succeeded. It
// waits by pumping the thread's message loop, so events run inside the call. Timeout (seconds; 0 or
// less: no limit) bounds the silence of the server: every progress notification of a transfer moves
// the deadline. On time-out both connections are closed, ErrorMessage is "426 Timeout" and StatusCode
// 426. A request that cannot start (an exception, e.g. "FTP component not ready") returns false at once.
class TFtpClient : public TCustomFtpCli, private SyncClient {
public:
    explicit TFtpClient(platform::MessageLoop& loop = platform::MessageLoop::Current());

    int Timeout() const { return m_wait.Timeout(); }
    void SetTimeout(int seconds) { m_wait.SetTimeout(seconds); }
    bool MultiThreaded() const { return m_wait.MultiThreaded(); }
    void SetMultiThreaded(bool value);

    bool Open() { return Run(&TCustomFtpCli::OpenAsync); }
    bool User() { return Run(&TCustomFtpCli::UserAsync); }
    bool Pass() { return Run(&TCustomFtpCli::PassAsync); }
    bool Cwd() { return Run(&TCustomFtpCli::CwdAsync); }
    bool Connect() { return Run(&TCustomFtpCli::ConnectAsync); }
    bool ConnectGet() { return Run(&TCustomFtpCli::ConnectGetAsync); }
    bool Dir() { return Run(&TCustomFtpCli::DirAsync); }
    bool NameList() { return Run(&TCustomFtpCli::NameListAsync); }
    bool PortCommand() { return Run(&TCustomFtpCli::PortCommandAsync); }
    bool Get() { return Run(&TCustomFtpCli::GetAsync); }
    bool ConnectDir() { return Run(&TCustomFtpCli::ConnectDirAsync); }
    bool ConnectNameList() { return Run(&TCustomFtpCli::ConnectNameListAsync); }
    bool ConnectSyst() { return Run(&TCustomFtpCli::ConnectSystAsync); }
    bool Syst() { return Run(&TCustomFtpCli::SystAsync); }
    bool Quit() { return Run(&TCustomFtpCli::QuitAsync); }
    bool Size() { return Run(&TCustomFtpCli::SizeAsync); }
    bool ConnectSize() { return Run(&TCustomFtpCli::ConnectSizeAsync); }
    bool Put() { return Run(&TCustomFtpCli::PutAsync); }
    bool Append() { return Run(&TCustomFtpCli::AppendAsync); }
    bool Mkd() { return Run(&TCustomFtpCli::MkdAsync); }
    bool Rmd() { return Run(&TCustomFtpCli::RmdAsync); }
    bool ConnectRename() { return Run(&TCustomFtpCli::ConnectRenameAsync); }
    bool Dele() { return Run(&TCustomFtpCli::DeleAsync); }
    bool Rename() { return Run(&TCustomFtpCli::RenameAsync); }
    bool Rnto() { return Run(&TCustomFtpCli::RntoAsync); }
    bool Rnfr() { return Run(&TCustomFtpCli::RnfrAsync); }
    bool Delete() { return Run(&TCustomFtpCli::DeleteAsync); }
    bool ConnectMkd() { return Run(&TCustomFtpCli::ConnectMkdAsync); }
    bool ConnectRmd() { return Run(&TCustomFtpCli::ConnectRmdAsync); }
    bool Pwd() { return Run(&TCustomFtpCli::PwdAsync); }
    bool Quote() { return Run(&TCustomFtpCli::QuoteAsync); }
    bool Cdup() { return Run(&TCustomFtpCli::CdupAsync); }
    bool ConnectQuote() { return Run(&TCustomFtpCli::ConnectQuoteAsync); }
    bool ConnectPut() { return Run(&TCustomFtpCli::ConnectPutAsync); }
    bool ConnectAppend() { return Run(&TCustomFtpCli::ConnectAppendAsync); }
    bool TypeSet() { return Run(&TCustomFtpCli::TypeSetAsync); }
    // Binary := true, then TYPE I.
    bool TypeBinary();
    bool Rest() { return Run(&TCustomFtpCli::RestAsync); }
    bool ResumeGet() { return Run(&TCustomFtpCli::ResumeGetAsync); }
    bool ConnectResumeGet() { return Run(&TCustomFtpCli::ConnectResumeGetAsync); }
    bool ResumePut() { return Run(&TCustomFtpCli::ResumePutAsync); }
    bool ConnectResumePut() { return Run(&TCustomFtpCli::ConnectResumePutAsync); }

protected:
    bool TriggerProgress(std::int64_t count) override;

private:
    bool Run(void (TCustomFtpCli::*start)());

    bool SyncReady() const override;
    bool SyncSucceeded() const override;
    void SyncAbort() override;
    void SyncTimedOut() override;

    SyncWait m_wait;
};

}  // namespace brastovel::net
