/*
 * Drives an FTP session asynchronously over a control socket and a data channel, with each event
 * arriving through the message loop. A request becomes a set of steps, which TakeNextStep runs in
 * the fixed Step order. StartStep sends a step's command, and its final reply reaches CheckReply
 * or a transfer handler. Complete then starts the next step or calls FinishRequest. The fields
 * m_state, m_requestDone, m_steps and m_awaiting decide which callback may act, so late socket
 * events are ignored. FinishRequest posts a message to itself, so OnRequestDone runs later from
 * the loop.
 */
#include "net/ftpcli.h"

#include <algorithm>
#include <array>
#include <utility>

#include "net/reply.h"

namespace brastovel::net {
namespace {

// Posted by FinishRequest so OnRequestDone runs from the loop, outside the callback that ended the
// request.
constexpr std::uint32_t kMsgRequestDone = platform::WM_USER + 1;

// Result of a step that could not start (its text goes to ErrorMessage).
constexpr int kRefused = 500;

struct StepRule {
    TFtpRequest single;           // request type when the step runs alone
    std::array<int, 3> accepted;  // 0-terminated; empty: any code below 500
};

const StepRule& RuleOf(int step) {
    using R = TFtpRequest;
    static constexpr std::array<StepRule, 23> kRules = {{
        {R::ftpRqOpen, {220}},            // Open (banner)
        {R::ftpRqUser, {331, 230}},       // User
        {R::ftpRqPass, {230}},            // Pass
        {R::ftpRqCwd, {200, 250, 257}},   // Cwd
        {R::ftpRqCdup, {250}},            // Cdup
        {R::ftpRqType, {200}},            // Type
        {R::ftpRqPort, {200, 227}},       // Port
        {R::ftpRqRest, {}},               // Rest
        {R::ftpRqGet, {}},                // Retr (own reply handling)
        {R::ftpRqPut, {}},                // Stor
        {R::ftpRqAppend, {}},             // Appe
        {R::ftpRqDir, {}},                // List
        {R::ftpRqNameList, {}},           // Nlst
        {R::ftpRqSyst, {215}},            // Syst
        {R::ftpRqMkd, {257}},             // Mkd
        {R::ftpRqRmd, {250, 257}},        // Rmd
        {R::ftpRqRnfr, {350}},            // Rnfr
        {R::ftpRqRnto, {200, 250, 257}},  // Rnto
        {R::ftpRqSize, {213}},            // Size
        {R::ftpRqDele, {250, 257}},       // Dele
        {R::ftpRqPwd, {250, 257}},        // Pwd
        {R::ftpRqQuote, {}},              // Quote
        {R::ftpRqQuit, {221}},            // Quit
    }};
    // Rows are indexed by the step's number, so their order must follow Step; at throws for a
    // number outside the 23 rows.
    return kRules.at(static_cast<std::size_t>(step));
}

std::string SocketFailureText(int error) {
    // The text is shaped like a reply line with code 500, so it can stand in LastResponse and
    // ErrorMessage.
    return "500 " + std::string(WSocketErrorDesc(error)) + " (Winsock error #" + std::to_string(error) + ")";
}

bool SameText(std::string_view a, std::string_view b) {
    // The four-iterator equal also compares lengths, so "21" does not match "210".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::string ExceptionReplyText(std::string_view code, const std::exception& e) {
    // The known exception kinds are named; any other std::exception shows as Exception.
    const char* kind = dynamic_cast<const ESocketException*>(&e) ? "ESocketException"
                       : dynamic_cast<const FtpException*>(&e)   ? "FtpException"
                                                                 : "Exception";
    return std::string(code) + " " + kind + ": " + e.what();
}

TCustomFtpCli::TCustomFtpCli(platform::MessageLoop& loop)
    : m_target([this](const platform::Message& msg) { HandleOwnMessage(msg); }, loop),
      m_control(loop),
      m_data(loop) {
    m_control.OnDnsLookupDone = [this](TCustomWSocket&, int error) { OnLookupDone(error); };
    m_control.OnSessionConnected = [this](TCustomWSocket&, int error) { OnControlConnected(error); };
    m_control.OnDataAvailable = [this](TCustomWSocket&, int) { OnControlData(); };
    m_control.OnSessionClosed = [this](TCustomWSocket&, int error) { OnControlClosed(error); };
    // ResumeAt is added so progress counts the offset in the whole file rather than only this
    // transfer's bytes; the handler's abort flag is returned to the data channel.
    m_data.OnProgress = [this] { return TriggerProgress(m_data.ByteCount() + ResumeAt); };
    m_data.OnDisplay = [this](std::string_view note) { Display(note); };
    m_data.OnLine = [this](std::string_view line) {
        if (!OnDisplayFile) return;
        std::string text(line);
        OnDisplayFile(*this, text);
    };
    m_data.OnConnected = [this](int error) { OnDataConnected(error); };
    m_data.OnClosed = [this](int error) { OnDataClosed(error); };
    m_data.OnBgException = [this](const std::exception& e) { HandleBgException(e); };
}

TCustomFtpCli::~TCustomFtpCli() = default;

// --- Properties ---------------------------------------------------------------------------------

TFtpShareMode TCustomFtpCli::ShareMode() const {
    // Flag values other than the four listed read as exclusive, which includes the 16 that
    // SetShareMode stores for it.
    switch (m_shareFlags) {
        case 0:
            return TFtpShareMode::ftpShareCompat;
        case 32:
            return TFtpShareMode::ftpShareDenyWrite;
        case 48:
            return TFtpShareMode::ftpShareDenyRead;
        case 64:
            return TFtpShareMode::ftpShareDenyNone;
        default:
            return TFtpShareMode::ftpShareExclusive;
    }
}

void TCustomFtpCli::SetShareMode(TFtpShareMode mode) {
    switch (mode) {
        case TFtpShareMode::ftpShareCompat:
            m_shareFlags = 0;
            break;
        case TFtpShareMode::ftpShareDenyWrite:
            m_shareFlags = 32;
            break;
        case TFtpShareMode::ftpShareDenyRead:
            m_shareFlags = 48;
            break;
        case TFtpShareMode::ftpShareDenyNone:
            m_shareFlags = 64;
            break;
        default:
            m_shareFlags = 16;
            break;
    }
}

FtpLocalFile::Lock TCustomFtpCli::FileLock() const {
    // Exclusive and deny-read take an exclusive local lock, deny-write a shared one, and compat
    // and deny-none none.
    switch (ShareMode()) {
        case TFtpShareMode::ftpShareExclusive:
        case TFtpShareMode::ftpShareDenyRead:
            return FtpLocalFile::Lock::Exclusive;
        case TFtpShareMode::ftpShareDenyWrite:
            return FtpLocalFile::Lock::Shared;
        default:
            return FtpLocalFile::Lock::None;
    }
}

void TCustomFtpCli::SetConnectionType(TFtpConnectionType type) {
    // Without an OnError handler, HandleError throws instead of returning.
    if (m_connected) {
        HandleError("FTP component connected");
        return;
    }
    m_connectionType = type;
    const char* level = type == TFtpConnectionType::ftpSocks4    ? "4"
                        : type == TFtpConnectionType::ftpSocks4A ? "4A"
                        : type == TFtpConnectionType::ftpSocks5  ? "5"
                                                                 : nullptr;
    // A proxy or any SOCKS level forces passive mode; other types leave m_passive as it was.
    if (type == TFtpConnectionType::ftpProxy || level) m_passive = true;
    // Both sockets are set alike, so control and data connections take the same route.
    for (TWSocket* socket : {&m_control, &m_data.Socket()}) {
        if (level) {
            socket->SetSocksLevel(level);
            socket->SetSocksAuthentication(TSocksAuthentication::socksAuthenticateUsercode);
        } else {
            socket->SetSocksAuthentication(TSocksAuthentication::socksNoAuthentication);
        }
    }
}

void TCustomFtpCli::SetSocksServer(std::string_view value) {
    m_control.SetSocksServer(value);
    m_data.Socket().SetSocksServer(value);
}

void TCustomFtpCli::SetSocksPort(std::string_view value) {
    m_control.SetSocksPort(value);
    m_data.Socket().SetSocksPort(value);
}

void TCustomFtpCli::SetSocksUserCode(std::string_view value) {
    m_control.SetSocksUsercode(value);
    m_data.Socket().SetSocksUsercode(value);
}

void TCustomFtpCli::SetSocksPassword(std::string_view value) {
    m_control.SetSocksPassword(value);
    m_data.Socket().SetSocksPassword(value);
}

// --- Small helpers ------------------------------------------------------------------------------

void TCustomFtpCli::SetState(TFtpState state) {
    // OnStateChange fires only on a real change, so repeated SetState calls with one state are
    // silent.
    if (state == m_state) return;
    m_state = state;
    if (OnStateChange) OnStateChange(*this);
}

void TCustomFtpCli::Display(std::string_view text) {
    if (!OnDisplay) return;
    std::string message(text);
    OnDisplay(*this, message);
}

bool TCustomFtpCli::Ready() const {
    // ftpInternalReady counts as ready, so each next step of a compound request passes the
    // readiness checks in StartStep and SendStepCommand.
    return m_state == TFtpState::ftpReady || m_state == TFtpState::ftpInternalReady;
}

void TCustomFtpCli::HandleError(std::string_view text) {
    // Without an OnError handler the error becomes an FtpException thrown to the caller.
    if (!OnError) throw FtpException(std::string(text));
    OnError(*this, text);
}

bool TCustomFtpCli::Refuse(std::string_view text) {
    // The text is kept so FailStep can report it after StartStep returns false.
    m_refusal = text;
    HandleError(text);
    return false;
}

bool TCustomFtpCli::TriggerProgress(std::int64_t count) {
    bool abort = false;
    if (OnProgress) OnProgress(*this, count, abort);
    return abort;
}

void TCustomFtpCli::SetFailure(std::string_view text, int code) {
    m_errorMessage = text;
    m_statusCode = code;
}

void TCustomFtpCli::SetNetworkFailure(std::string text, int code) {
    m_lastResponse = std::move(text);
    m_statusCode = code;
    m_requestResult = code;
    // An earlier error message is kept, so the caller sees the first failure of a compound
    // request.
    if (m_errorMessage.empty()) m_errorMessage = m_lastResponse;
}

// --- Requests -----------------------------------------------------------------------------------

void TCustomFtpCli::OpenAsync() {
    StartCompound(TFtpRequest::ftpRqOpen, {Step::Open});
}
void TCustomFtpCli::UserAsync() {
    StartSingle(Step::User);
}
void TCustomFtpCli::PassAsync() {
    StartSingle(Step::Pass);
}
void TCustomFtpCli::CwdAsync() {
    StartSingle(Step::Cwd);
}
void TCustomFtpCli::ConnectAsync() {
    StartCompound(TFtpRequest::ftpRqConnect, {Step::Open, Step::User, Step::Pass});
}
void TCustomFtpCli::ConnectGetAsync() {
    // The listed order does not matter: steps are collected into a bit set and TakeNextStep runs
    // them in Step's order.
    StartCompound(TFtpRequest::ftpRqConnectGet, {Step::Open, Step::User, Step::Pass, Step::Cwd, Step::Type,
                                                 Step::Port, Step::Retr, Step::Quit});
}
void TCustomFtpCli::DirAsync() {
    StartCompound(TFtpRequest::ftpRqDir, {Step::Port, Step::List});
}
void TCustomFtpCli::NameListAsync() {
    StartCompound(TFtpRequest::ftpRqNameList, {Step::Port, Step::Nlst});
}
void TCustomFtpCli::PortCommandAsync() {
    StartSingle(Step::Port);
}
void TCustomFtpCli::GetAsync() {
    StartCompound(TFtpRequest::ftpRqGet, {Step::Port, Step::Retr});
}
void TCustomFtpCli::ConnectDirAsync() {
    StartCompound(TFtpRequest::ftpRqConnectDir,
                  {Step::Open, Step::User, Step::Pass, Step::Cwd, Step::Port, Step::List, Step::Quit});
}
void TCustomFtpCli::ConnectNameListAsync() {
    StartCompound(TFtpRequest::ftpRqConnectNameList,
                  {Step::Open, Step::User, Step::Pass, Step::Cwd, Step::Port, Step::Nlst, Step::Quit});
}
void TCustomFtpCli::ConnectSystAsync() {
    StartCompound(TFtpRequest::ftpRqConnectSyst,
                  {Step::Open, Step::User, Step::Pass, Step::Syst, Step::Quit});
}
void TCustomFtpCli::SystAsync() {
    StartSingle(Step::Syst);
}
void TCustomFtpCli::QuitAsync() {
    StartSingle(Step::Quit);
}
void TCustomFtpCli::SizeAsync() {
    StartSingle(Step::Size);
}
void TCustomFtpCli::ConnectSizeAsync() {
    StartCompound(TFtpRequest::ftpRqSize,
                  {Step::Open, Step::User, Step::Pass, Step::Cwd, Step::Size, Step::Quit});
}
void TCustomFtpCli::PutAsync() {
    StartCompound(TFtpRequest::ftpRqPut, {Step::Port, Step::Stor});
}
void TCustomFtpCli::AppendAsync() {
    StartCompound(TFtpRequest::ftpRqAppend, {Step::Port, Step::Appe});
}
void TCustomFtpCli::MkdAsync() {
    StartSingle(Step::Mkd);
}
void TCustomFtpCli::RmdAsync() {
    StartSingle(Step::Rmd);
}
void TCustomFtpCli::ConnectRenameAsync() {
    StartCompound(TFtpRequest::ftpRqConnectRename,
                  {Step::Open, Step::User, Step::Pass, Step::Cwd, Step::Rnfr, Step::Rnto, Step::Quit});
}
void TCustomFtpCli::DeleAsync() {
    StartSingle(Step::Dele);
}
void TCustomFtpCli::RenameAsync() {
    StartCompound(TFtpRequest::ftpRqRename, {Step::Rnfr, Step::Rnto});
}
void TCustomFtpCli::RntoAsync() {
    StartSingle(Step::Rnto);
}
void TCustomFtpCli::RnfrAsync() {
    StartSingle(Step::Rnfr);
}
void TCustomFtpCli::DeleteAsync() {
    StartCompound(TFtpRequest::ftpRqDelete, {Step::Dele});
}
void TCustomFtpCli::ConnectMkdAsync() {
    StartCompound(TFtpRequest::ftpRqConnectMkd,
                  {Step::Open, Step::User, Step::Pass, Step::Cwd, Step::Mkd, Step::Quit});
}
void TCustomFtpCli::ConnectRmdAsync() {
    StartCompound(TFtpRequest::ftpRqConnectRmd,
                  {Step::Open, Step::User, Step::Pass, Step::Cwd, Step::Rmd, Step::Quit});
}
void TCustomFtpCli::PwdAsync() {
    StartSingle(Step::Pwd);
}
void TCustomFtpCli::QuoteAsync() {
    StartSingle(Step::Quote);
}
void TCustomFtpCli::CdupAsync() {
    StartSingle(Step::Cdup);
}
void TCustomFtpCli::ConnectQuoteAsync() {
    StartCompound(TFtpRequest::ftpRqConnectQuote,
                  {Step::Open, Step::User, Step::Pass, Step::Cwd, Step::Quote, Step::Quit});
}
void TCustomFtpCli::ConnectPutAsync() {
    StartCompound(TFtpRequest::ftpRqConnectPut, {Step::Open, Step::User, Step::Pass, Step::Cwd, Step::Type,
                                                 Step::Port, Step::Stor, Step::Quit});
}
void TCustomFtpCli::ConnectAppendAsync() {
    StartCompound(TFtpRequest::ftpRqConnectPut, {Step::Open, Step::User, Step::Pass, Step::Cwd, Step::Type,
                                                 Step::Port, Step::Appe, Step::Quit});
}
void TCustomFtpCli::TypeSetAsync() {
    StartSingle(Step::Type);
}
void TCustomFtpCli::RestAsync() {
    StartSingle(Step::Rest);
}
void TCustomFtpCli::ResumeGetAsync() {
    StartCompound(TFtpRequest::ftpRqResumeGet, {Step::Port, Step::Rest, Step::Retr});
}
void TCustomFtpCli::ConnectResumeGetAsync() {
    StartCompound(TFtpRequest::ftpRqConnectResumeGet,
                  {Step::Open, Step::User, Step::Pass, Step::Cwd, Step::Type, Step::Port, Step::Rest,
                   Step::Retr, Step::Quit});
}
void TCustomFtpCli::ResumePutAsync() {
    StartCompound(TFtpRequest::ftpRqResumePut, {Step::Port, Step::Rest, Step::Stor});
}
void TCustomFtpCli::ConnectResumePutAsync() {
    StartCompound(TFtpRequest::ftpRqConnectResumePut,
                  {Step::Open, Step::User, Step::Pass, Step::Cwd, Step::Type, Step::Port, Step::Rest,
                   Step::Stor, Step::Quit});
}

void TCustomFtpCli::StartSingle(Step step) {
    if (!Ready()) return HandleError("FTP component not ready");
    // With m_highLevel false and no steps left, Complete goes straight to FinishRequest after this
    // one step.
    m_highLevel = false;
    m_steps = 0;
    m_errorMessage.clear();
    m_startingRequest = true;
    try {
        if (!StartStep(step)) FailStep(m_refusal);
    } catch (...) {
        m_startingRequest = false;
        // An exception during the start reaches the caller only after AbandonRequest has cleared
        // the request's state.
        AbandonRequest();
        throw;
    }
    m_startingRequest = false;
}

void TCustomFtpCli::StartCompound(TFtpRequest request, std::initializer_list<Step> steps) {
    StepSet set = 0;
    for (const Step step : steps) set |= Bit(step);
    // A request that opens a connection is refused while one is open.
    if ((set & Bit(Step::Open)) && Connected()) return HandleError("FTP component already connected");
    if (!Ready()) return HandleError("FTP component not ready");
    m_savedResponse = m_lastResponse;
    // -1 marks that no QUIT reply has been saved; NextStep fills it just before QUIT.
    m_savedStatus = -1;
    m_requestType = request;
    m_requestResult = 0;
    m_steps = set;
    m_step = Step::None;
    m_lastResult = 0;
    m_highLevel = true;
    m_lastResponse.clear();
    m_errorMessage.clear();
    // While set, NextStep rethrows exceptions from starting the first step so they reach the
    // caller; later steps, started from socket callbacks, turn them into a failed step.
    m_startingRequest = true;
    try {
        NextStep();
    } catch (...) {
        m_startingRequest = false;
        AbandonRequest();
        throw;
    }
    m_startingRequest = false;
}

// A request whose start raised: nothing of it is left running.
void TCustomFtpCli::AbandonRequest() {
    m_highLevel = false;
    m_steps = 0;
    m_requestDone = true;
    m_awaiting = Awaiting::Nothing;
    m_quitting = false;
    m_transferRunning = false;
    m_data.Reset();
    // A running DNS lookup is cancelled so its late result cannot act; no OnRequestDone is posted
    // for an abandoned request.
    if (m_state == TFtpState::ftpDnsLookup) m_control.CancelDnsLookup();
    if (!Ready()) SetState(TFtpState::ftpReady);
}

// The first step of the fixed order that is still to run; steps that do not apply are dropped.
TCustomFtpCli::Step TCustomFtpCli::TakeNextStep() {
    for (int i = 0; i < static_cast<int>(Step::None); ++i) {
        const Step step = static_cast<Step>(i);
        if (!(m_steps & Bit(step))) continue;
        // The bit is cleared before the checks, so a skipped step is dropped for good.
        m_steps &= ~Bit(step);
        // PASS follows USER only when USER asked for it (331); a 230 logs in without one.
        if (step == Step::Pass && m_step == Step::User && m_statusCode != 331) continue;
        // An empty HostDirName skips CWD inside a compound request, so the refusal in StartStep
        // only reaches a single CWD request.
        if (step == Step::Cwd && HostDirName.empty()) continue;
        return step;
    }
    return Step::None;
}

void TCustomFtpCli::NextStep() {
    const Step previous = m_step;
    const Step step = TakeNextStep();
    if (step == Step::None) {
        m_requestDone = true;
        FinishRequest(m_lastResult);
        return;
    }
    if (step == Step::Quit) {
        // The last real step's reply is saved so FinishRequest can put it back after QUIT's reply.
        m_savedResponse = m_lastResponse;
        m_savedStatus = m_statusCode;
    }
    // A transfer continues at ResumeAt only when the server accepted the restart marker (350,
    // RFC 959 §4.1.3); otherwise it starts over from the first byte, on both sides.
    if ((step == Step::Retr || step == Step::Stor) &&
        !(previous == Step::Rest && ResumeAt >= 0 && m_statusCode == 350))
        ResumeAt = 0;
    bool started = false;
    try {
        started = StartStep(step);
    } catch (const FtpException& e) {
        // During the first start the exception goes to the caller; from a callback it becomes the
        // refusal text of a failed step.
        if (m_startingRequest) throw;
        m_refusal = e.what();
    } catch (const std::exception& e) {
        if (m_startingRequest) throw;
        m_refusal = ExceptionReplyText("500", e);
    }
    if (!started) FailStep(m_refusal);
}

// A step that could not start ends the request with its text.
void TCustomFtpCli::FailStep(std::string_view text) {
    if (m_errorMessage.empty()) m_errorMessage = text;
    m_requestResult = kRefused;
    Display("! " + std::string(text));
    // Cleared so that Complete, which returns early for a finished request, does run.
    m_requestDone = false;
    // In a compound request Complete then skips ahead to a pending QUIT, if any.
    Complete(kRefused);
}

// Returns false (after HandleError) when the step cannot start; true when it is under way or done.
bool TCustomFtpCli::StartStep(Step step) {
    // Set first so CheckReply and the next TakeNextStep know which step the reply belongs to.
    m_step = step;
    m_requestDone = false;
    m_requestResult = 0;
    switch (step) {
        case Step::Open:
            return StartOpen();
        case Step::User: {
            if (UserName.empty()) return Refuse("UserName emtpy");
            std::string user = "USER " + UserName;
            if (m_connectionType == TFtpConnectionType::ftpProxy) {
                user += "@" + HostName;
                // Example: UserName u, HostName h and Port 2121 give "USER u@h:2121"; a port of
                // ftp or 21 is left out.
                if (!SameText(Port, "ftp") && !SameText(Port, "21")) user += ":" + Port;
            }
            return SendStepCommand(step, user);
        }
        case Step::Pass:
            if (PassWord.empty()) return Refuse("Password emtpy");
            return SendStepCommand(step, "PASS " + PassWord);
        case Step::Cwd:
            if (HostDirName.empty()) return Refuse("HostDirName emtpy");
            return SendStepCommand(step, "CWD " + HostDirName);
        case Step::Cdup:
            return SendStepCommand(step, "CDUP");
        case Step::Type:
            return SendStepCommand(step, std::string("TYPE ") + m_typeChar);
        case Step::Port:
            return StartPort();
        case Step::Rest:
            return StartRest();
        case Step::Retr:
        case Step::List:
        case Step::Nlst:
            return StartDownload(step);
        case Step::Stor:
        case Step::Appe:
            return StartUpload(step);
        case Step::Syst:
            return SendStepCommand(step, "SYST");
        case Step::Mkd:
            return SendStepCommand(step, "MKD " + HostFileName);
        case Step::Rmd:
            return SendStepCommand(step, "RMD " + HostFileName);
        case Step::Rnfr:
            return SendStepCommand(step, "RNFR " + HostFileName);
        case Step::Rnto:
            // The new name comes from LocalFileName.
            return SendStepCommand(step, "RNTO " + LocalFileName);
        case Step::Size:
            // Cleared before sending, so a failed SIZE leaves 0 rather than an older size.
            m_sizeResult = 0;
            return SendStepCommand(step, "SIZE " + HostFileName);
        case Step::Dele:
            return SendStepCommand(step, "DELE " + HostFileName);
        case Step::Pwd:
            return SendStepCommand(step, "PWD");
        case Step::Quote:
            // The raw command line is LocalFileName as it stands.
            return SendStepCommand(step, LocalFileName);
        case Step::Quit:
            return SendStepCommand(step, "QUIT");
        case Step::None:
            break;
    }
    return false;
}

// The common path of every step that is one command and one reply.
bool TCustomFtpCli::SendStepCommand(Step step, std::string command) {
    // QUIT passes even when not ready or not connected, so a QUIT pending after a failure or a
    // dropped connection can still end the request.
    const bool exempt = command == "ABOR" || command == "STAT" || command == "QUIT";
    if (!exempt && !Ready()) return Refuse("FTP component not ready");
    if (!exempt && !m_connected) return Refuse("FTP component not connected");
    const StepRule& rule = RuleOf(static_cast<int>(step));
    if (!m_highLevel) {
        // A single request reports its own step's type; a compound request keeps the type that
        // StartCompound set.
        m_requestType = rule.single;
        m_errorMessage.clear();  // a compound request keeps the first failing line for the caller
    }
    m_accepted.clear();
    // Zero padding is skipped, so an all-zero row leaves m_accepted empty.
    for (const int code : rule.accepted)
        if (code != 0) m_accepted.push_back(code);
    m_awaiting = Awaiting::Reply;
    m_quitting = step == Step::Quit;
    SetState(TFtpState::ftpWaitingResponse);
    if (SendCommand(std::move(command))) return true;
    // Nothing can be sent: QUIT has nothing left to close; any other command cannot be answered.
    if (m_quitting) {
        m_quitting = false;
        Complete(0);
        return true;
    }
    return Refuse("FTP component not connected");
}

bool TCustomFtpCli::SendCommand(std::string command) {
    // OnCommand sees the command before it is shown or sent.
    if (OnCommand) OnCommand(*this, command);
    // The password stays out of traces, which tend to end up in logs.
    Display(command.rfind("PASS ", 0) == 0 ? std::string("> PASS ****") : "> " + command);
    // Nothing is sent unless the control socket is connected; the caller decides what that means.
    if (m_control.State() != TSocketState::wsConnected) return false;
    m_control.SendStr(command + "\r\n");
    return true;
}

void TCustomFtpCli::Complete(int error) {
    // Only the first completion of a step counts, so a socket close after an already handled reply
    // is ignored here.
    if (m_requestDone) return;
    m_requestDone = true;
    m_awaiting = Awaiting::Nothing;
    m_quitting = false;
    // A single request, or one being aborted, ends now; otherwise the next step is chosen.
    if (!m_highLevel || m_state == TFtpState::ftpAbort) {
        FinishRequest(error);
        return;
    }
    SetState(TFtpState::ftpInternalReady);
    if (error != 0 || m_requestResult != 0) {
        // A failing step skips everything but a pending QUIT.
        m_lastResult = error != 0 ? error : m_requestResult;
        // Example: ConnectGet failing at CWD with 550 leaves only QUIT; QUIT is sent, and the
        // request then ends with 550 from m_lastResult.
        m_steps = (m_steps & Bit(Step::Quit)) && m_step != Step::Quit ? Bit(Step::Quit) : 0;
    }
    NextStep();
}

void TCustomFtpCli::FinishRequest(int error) {
    m_transferRunning = false;
    m_data.Reset();
    if (m_highLevel && m_savedStatus >= 0) {
        // The reply to QUIT does not hide the reply of the last real step.
        m_lastResponse = m_savedResponse;
        m_statusCode = m_savedStatus;
    }
    m_highLevel = false;
    m_steps = 0;
    m_requestResult = error;
    SetState(TFtpState::ftpReady);
    // The result travels in lParam; HandleOwnMessage passes it to OnRequestDone with
    // m_requestType.
    m_target.Post(kMsgRequestDone, 0, error);
}

void TCustomFtpCli::HandleOwnMessage(const platform::Message& msg) {
    if (msg.message != kMsgRequestDone) return;
    try {
        if (OnRequestDone) OnRequestDone(*this, m_requestType, static_cast<int>(msg.lParam));
    } catch (const std::exception& e) {
        // An exception from OnRequestDone goes to HandleBgException, which aborts by default.
        HandleBgException(e);
    }
}

// An exception escaped the handling of the client's own messages: OnBgException decides whether the
// client is aborted (it is by default).
void TCustomFtpCli::HandleBgException(const std::exception& e) {
    bool canClose = true;
    if (OnBgException) {
        try {
            // Exceptions from the handler itself are swallowed; canClose keeps whatever the
            // handler set before throwing.
            OnBgException(*this, e, canClose);
        } catch (...) {
        }
    }
    if (canClose) Abort();
}

void TCustomFtpCli::Abort() {
    const TFtpState previous = m_state;
    SetState(TFtpState::ftpAbort);
    // Uses the state from before the abort, since SetState has already overwritten it.
    if (previous == TFtpState::ftpDnsLookup) m_control.CancelDnsLookup();
    m_data.Reset();
    if (m_control.State() != TSocketState::wsClosed) m_control.Close();
    m_connected = false;
    // A pending request ends with 426 and a posted completion; with none pending the client only
    // returns to ready.
    if (!m_requestDone) {
        m_requestDone = true;
        m_errorMessage = "426 Operation aborted.";
        m_lastResult = 426;
        FinishRequest(426);
        return;
    }
    SetState(TFtpState::ftpReady);
}

// --- Control connection -------------------------------------------------------------------------

bool TCustomFtpCli::StartOpen() {
    m_reader.Clear();
    m_hostAddr.clear();
    SetState(TFtpState::ftpDnsLookup);
    // Through a proxy the proxy's name is looked up, and the target host goes into the USER
    // command instead.
    m_control.DnsLookup(m_connectionType == TFtpConnectionType::ftpProxy ? ProxyServer : HostName);
    // True means under way: the result arrives in OnLookupDone.
    return true;
}

void TCustomFtpCli::OnLookupDone(int error) {
    if (m_state != TFtpState::ftpDnsLookup) return;  // aborted or cancelled
    if (error != 0) {
        SetNetworkFailure(SocketFailureText(error), 500);
        Complete(error);
        return;
    }
    m_hostAddr = m_control.DnsResult();
    // The line-end rule is taken from Options on each connect, so a change applies from the next
    // open.
    m_reader.SetAcceptLF(Options.Contains(TFtpOption::ftpAcceptLF));
    SetState(TFtpState::ftpWaitingBanner);
    try {
        m_control.SetAddr(m_hostAddr);
        m_control.SetProto("tcp");
        // Through a proxy the control connection goes to the proxy's FTP port.
        m_control.SetPort(m_connectionType == TFtpConnectionType::ftpProxy ? "ftp" : Port);
        m_control.Connect();
    } catch (const std::exception& e) {
        SetNetworkFailure(ExceptionReplyText("500", e), 500);
        Complete(500);
    }
}

void TCustomFtpCli::OnControlConnected(int error) {
    if (error == 0) {
        m_connected = true;  // the banner is awaited next
        return;
    }
    // A connect failure only counts while the banner is awaited; after an abort the state differs
    // and it is ignored.
    if (m_state != TFtpState::ftpWaitingBanner) return;
    SetNetworkFailure(SocketFailureText(error), 500);
    m_requestDone = true;
    FinishRequest(error);  // no further step: there is no connection
}

void TCustomFtpCli::OnControlData() {
    const std::size_t room = m_reader.Room();
    if (room == 0) {
        // A line longer than the reply buffer: the peer does not speak FTP.
        Display("! Reply line too long");
        m_control.Close();
        return;
    }
    char buffer[ReplyReader::kDefaultCapacity];
    // At most the reader's free room is received, so Append cannot overflow it.
    const std::int64_t count = m_control.Receive(std::span<char>(buffer, std::min(room, sizeof buffer)));
    // A zero count means the peer closed, and our side is closed too.
    if (count == 0) {
        m_control.Close();
        return;
    }
    if (count < 0) return;
    m_reader.Append(std::string_view(buffer, static_cast<std::size_t>(count)));
    while (auto line = m_reader.NextLine()) {
        HandleLine(std::move(*line));
        // Stops once a line has closed the connection, such as the reply to QUIT, so buffered
        // lines are not handled after it.
        if (m_control.State() == TSocketState::wsClosed) break;
    }
}

void TCustomFtpCli::HandleLine(std::string line) {
    m_lastResponse = std::move(line);
    // OnResponse sees every line, intermediate ones included.
    if (OnResponse) OnResponse(*this);
    const Reply reply = ParseReply(m_lastResponse);
    switch (m_state) {
        case TFtpState::ftpWaitingBanner:
            Display("< " + reply.Line);
            // Any coded line updates m_statusCode, but only a final line settles the banner.
            if (reply.HasCode) m_statusCode = reply.Code;
            if (reply.IsFinal()) HandleBanner(reply);
            break;
        case TFtpState::ftpWaitingResponse:
            if (reply.HasCode) m_statusCode = reply.Code;
            if (reply.IsFinal()) HandleFinalReply(reply);
            break;
        default:
            Display("< " + reply.Line);
            break;
    }
}

void TCustomFtpCli::HandleBanner(const Reply& reply) {
    if (reply.Code != 220) {
        // The close reaches OnControlClosed, which completes the request with this non-zero
        // m_requestResult.
        if (m_errorMessage.empty()) m_errorMessage = reply.Line;
        m_requestResult = reply.Code;
        m_control.Close();
        return;
    }
    SetState(TFtpState::ftpConnected);
    if (OnSessionConnected) OnSessionConnected(*this, 0);
    Complete(0);
}

void TCustomFtpCli::HandleFinalReply(const Reply& reply) {
    Display("< " + reply.Line);
    // m_awaiting was set when the command went out and tells which handler owns the reply.
    switch (m_awaiting) {
        case Awaiting::Reply:
            return CheckReply(reply);
        case Awaiting::DataFirstReply:
            return OnDataFirstReply(reply);
        case Awaiting::DataFinalReply:
            return OnDataFinalReply(reply);
        case Awaiting::StoreFirstReply:
            return OnStoreFirstReply(reply);
        case Awaiting::StoreFinalReply:
            return OnStoreFinalReply(reply);
        case Awaiting::Nothing:
            break;
    }
    HandleError("Program error: FNext is nil");
}

void TCustomFtpCli::CheckReply(const Reply& reply) {
    const bool ok = m_accepted.empty()
                        ? IsBelowPermanentFailure(reply.Code)
                        : std::find(m_accepted.begin(), m_accepted.end(), reply.Code) != m_accepted.end();
    m_requestResult = ok ? 0 : reply.Code;
    if (!ok && m_errorMessage.empty()) m_errorMessage = reply.Line;
    if (m_passive && reply.Code == 227) m_pasvReply = reply.Line;
    if (ok && m_step == Step::Size) m_sizeResult = NumberAfterCode(reply.Line);
    if (ok && (m_step == Step::Cwd || m_step == Step::Mkd || m_step == Step::Pwd || m_step == Step::Cdup)) {
        if (QuotedName quoted = QuotedNameAfterCode(reply.Line); quoted.Found)
            m_dirResult = std::move(quoted.Name);
    }
    if (m_quitting) {
        m_control.Close();  // the close completes the request
        return;
    }
    Complete(m_requestResult);
}

void TCustomFtpCli::OnControlClosed(int error) {
    // exchange makes OnSessionClosed fire once per connection, even if the close is reported
    // again.
    if (std::exchange(m_connected, false)) {
        if (m_state != TFtpState::ftpAbort) SetState(TFtpState::ftpNotConnected);
        if (OnSessionClosed) OnSessionClosed(*this, error);
    }
    if (m_state == TFtpState::ftpAbort) return;
    // A close after the request has finished only returns the client to ready.
    if (m_requestDone) {
        SetState(TFtpState::ftpReady);
        return;
    }
    // The server confirmed the transfer; its data connection ends it.
    if (m_transferRunning && m_finalReplyReceived && !m_dataClosed) return;
    SetState(TFtpState::ftpInternalReady);
    // After QUIT, or when a failure is already recorded, the close adds no failure of its own.
    if (!m_quitting && m_requestResult == 0) {
        // The reply never came: whatever the request was doing is not confirmed.
        m_data.Reset();
        SetNetworkFailure("426 Connection closed", 426);
    }
    m_quitting = false;
    // Completing with 0 after QUIT lets a compound request end with the m_lastResult of its real
    // steps.
    Complete(m_requestResult);
}

}  // namespace brastovel::net
