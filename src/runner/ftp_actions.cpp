#include "runner/ftp_actions.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/ftpcli.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/tick.h"
#include "runner/ftp_listing.h"

namespace brastovel::runner {
namespace {

using platform::operator""_cp1251;

constexpr std::string_view kListingFileName = "ftpdir.txt";

// How often a transfer lets the run's other messages through (milliseconds).
constexpr std::int64_t kPumpInterval = 50;

std::string Text(std::string_view first, std::string_view second) {
    std::string text(first);
    text += second;
    return text;
}

// The progress bar's position: count of total in percent, rounded; 0 to 100.
int Percent(std::int64_t count, std::int64_t total) {
    const double percent = std::round(static_cast<double>(count) * 100.0 / static_cast<double>(total));
    return percent < 0 ? 0 : percent > 100 ? 100 : static_cast<int>(percent);
}

// The lines of the listing file, which is deleted once read.
std::vector<std::string> TakeListing(std::string_view fileName) {
    std::ifstream in(platform::NativePath(fileName), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    platform::DeleteFile(fileName);
    return ListingLines(text);
}

class FtpActions : public ProtocolAction {
public:
    explicit FtpActions(const RunContext& run);

    ActionEnd Perform(const ActionContext& action) override;

private:
    using Request = std::function<bool()>;

    // How one file is moved: the first try, the retries, and what is written when they fail.
    struct TransferPlan {
        Request first;
        Request retry;
        std::string_view reconnectFailure;  // reason for ReportFailure when a reconnect fails
        std::string_view attemptFailure;    // journal text before the attempt number
    };

    bool FtpConnect();
    void FtpChangeDir();
    void PerformAction();
    void Send();
    void Receive();
    void ReceiveFile(const std::string& name);
    bool FtpPutWithRetry();
    bool FtpGetWithRetry(bool usableName);
    bool FtpListWithRetry();
    bool TransferWithRetry(const TransferPlan& plan);

    void FtpClient1Progress(std::int64_t count);
    void FtpClient1Response();
    void LetMessagesThrough();

    // Runs a blocking request of the client; an error raised by an event handler meanwhile (the
    // journal refusing a reply line) is raised here, once the client has finished.
    bool Call(bool (net::TFtpClient::*request)());
    Request Requesting(bool (net::TFtpClient::*request)()) {
        return [this, request] { return Call(request); };
    }
    void KeepHandlerError();

    void Log(std::string_view message) { m_run.log.WriteLog(message); }
    void Log(std::string_view text, std::int64_t number) { Log(Text(text, std::to_string(number))); }
    void ReportFailure(std::string_view reason) { m_run.log.ReportFailure(reason); }

    const RunContext& m_run;
    net::TFtpClient m_client;                 // FtpClient1
    const ActionContext* m_action = nullptr;  // while Perform runs
    std::string m_remotePath;                 // RemotePath, beginning with "/" unless empty
    std::int64_t m_progressTotal = 0;         // ProgressTotal: the divisor of the progress bar
    std::exception_ptr m_handlerError;
    bool m_pumping = false;
    std::int64_t m_pumpTick = 0;
};

FtpActions::FtpActions(const RunContext& run) : m_run(run), m_client(run.loop) {
    m_client.SetBinary(true);
    m_client.Options = {net::TFtpOption::ftpAcceptLF};
    m_client.SetShareMode(net::TFtpShareMode::ftpShareExclusive);
    m_client.DisplayFileFlag = false;
    m_client.SetMultiThreaded(false);
    m_client.SetTimeout(run.settings.timeOut);
    m_client.OnResponse = [this](net::TCustomFtpCli&) { FtpClient1Response(); };
    m_client.OnProgress = [this](net::TCustomFtpCli&, std::int64_t count, bool&) {
        FtpClient1Progress(count);
    };
}

ActionEnd FtpActions::Perform(const ActionContext& action) {
    m_action = &action;
    struct Done {
        const ActionContext*& action;
        ~Done() { action = nullptr; }
    } done{m_action};
    PerformAction();
    return ActionEnd::NextAction;
}

void FtpActions::PerformAction() {
    const common::ActionSettings& settings = m_action->action;
    m_remotePath = settings.remotePath;
    if (!m_remotePath.empty() && m_remotePath.front() != '/') m_remotePath = "/" + m_remotePath;

    if (settings.account == m_action->previousAccount) {
        FtpChangeDir();  // the previous action's connection serves this one as it is
    } else {
        if (m_client.Connected()) Call(&net::TFtpClient::Quit);
        if (!FtpConnect()) return ReportFailure("неудачного соединения"_cp1251);
    }
    switch (static_cast<common::ActionKind>(settings.action)) {
        case common::ActionKind::Send:
            return Send();
        case common::ActionKind::Receive:
            return Receive();
        default:
            return Log("Неизвестное действие "_cp1251, settings.action);
    }
}

bool FtpActions::FtpConnect() {
    const common::AccountSettings& account = m_action->account;
    const std::string& proxy = m_run.settings.proxy;
    // A proxy learns the real server from the user name.
    const bool viaProxy = !proxy.empty() && account.userId.find('@') == std::string::npos;
    m_client.HostName = viaProxy ? proxy : account.host;
    m_client.UserName = viaProxy ? account.userId + "@" + account.host : account.userId;
    m_client.Port = std::to_string(account.port);
    m_client.PassWord = account.password;
    Log(Text("Сервер FTP: "_cp1251, account.host) + Text(" Имя пользователя: "_cp1251, m_client.UserName) +
        std::string(" Соединяюсь..."_cp1251));

    const int attempts = m_run.settings.attm;
    bool connected = false;
    for (int counter = attempts; counter > 0;) {
        --counter;
        connected = Call(&net::TFtpClient::Connect);
        Call(&net::TFtpClient::TypeBinary);  // also after a failed connect; its result does not matter
        if (connected) break;
        Log("Соединение неудачно, попытка "_cp1251, attempts - counter);
    }
    if (connected) FtpChangeDir();
    return connected;
}

void FtpActions::FtpChangeDir() {
    m_client.HostDirName = m_remotePath.empty() ? "/" : m_remotePath;
    if (Call(&net::TFtpClient::Cwd)) return;
    // The parent is remembered, but no second CWD is made: the transfers work in whatever folder
    // the server is in.
    const std::size_t separator = m_remotePath.find_last_of("/\\");
    m_client.HostDirName =
        separator == std::string::npos || separator == 0 ? "/" : m_remotePath.substr(0, separator);
}

void FtpActions::Send() {
    m_run.view.ShowStatus("Посылка файла(ов) по FTP"_cp1251);
    const std::vector<std::string> files = platform::FindFiles(m_action->localFolder);
    if (files.empty()) return Log("!!! Локальные файлы не найдены "_cp1251);
    for (std::size_t index = 0; index < files.size(); ++index) {
        const std::string& name = files[index];
        if (!m_action->masks.MatchesFileMasks(name)) continue;
        const std::string localName = m_action->FullLocalName(name);
        Log(Text("Посылка файла "_cp1251, localName) + Text(" в "_cp1251, m_action->account.host) +
            m_remotePath + "/" + name);
        m_client.LocalFileName = localName;
        m_client.HostFileName = name;
        m_progressTotal = platform::FileSize(localName).value_or(0);
        if (!FtpPutWithRetry()) {
            ReportFailure("неудачной посылки файлов"_cp1251);
            if (index == 0) return;  // the folder's first file failed: the rest is not tried
            continue;
        }
        if (m_action->action.deleteFiles)
            platform::DeleteFile(localName);  // a failure is no failure of the action
    }
}

void FtpActions::Receive() {
    m_progressTotal = 100;  // the bar follows the listing's byte count
    m_run.view.ShowStatus("Получение файла(ов) по FTP"_cp1251);
    const std::string listing = m_run.tempFolder + std::string(kListingFileName);
    m_client.LocalFileName = listing;
    m_client.HostFileName.clear();
    Log("Получение списка файлов..."_cp1251);
    if (!FtpListWithRetry()) return ReportFailure("неудачного получения списка файлов"_cp1251);
    const std::vector<std::string> lines = TakeListing(listing);
    if (lines.empty()) return Log("!!! Файлы на FTP-сервере не найдены "_cp1251);
    for (const std::string& line : lines) {
        const std::optional<std::string> name = ListedFileName(line);
        if (name && m_action->masks.MatchesFileMasks(*name)) ReceiveFile(*name);
    }
}

void FtpActions::ReceiveFile(const std::string& name) {
    // A name that would leave the folder is neither asked about nor fetched: it fails as a local
    // file that cannot be created does.
    const bool usable = IsUsableLocalName(name);
    const std::string localName = m_action->FullLocalName(name);
    m_client.LocalFileName = localName;
    m_client.HostFileName = name;
    const std::int64_t size = usable && Call(&net::TFtpClient::Size) ? m_client.SizeResult() : 0;
    m_progressTotal = size;
    Log(Text("Получение файла "_cp1251, name) + Text(" в "_cp1251, localName) + " " + std::to_string(size));
    if (!FtpGetWithRetry(usable)) return ReportFailure("неудачного получения файлов"_cp1251);
    if (m_action->action.deleteFiles && !Call(&net::TFtpClient::Dele))
        Log("Удаление файла не удалось"_cp1251);
}

bool FtpActions::FtpPutWithRetry() {
    return TransferWithRetry({Requesting(&net::TFtpClient::Put), Requesting(&net::TFtpClient::ResumePut),
                              "неудачной посылки файла"_cp1251, "Посылка файла неудалась, попытка "_cp1251});
}

bool FtpActions::FtpGetWithRetry(bool usableName) {
    const Request unusable = [] { return false; };
    return TransferWithRetry({usableName ? Requesting(&net::TFtpClient::Get) : unusable,
                              usableName ? Requesting(&net::TFtpClient::ResumeGet) : unusable,
                              "неудачного получения файла"_cp1251,
                              "Получение файла неудалось, попытка "_cp1251});
}

// One try, then Attm retries, each after a reconnect when the connection dropped.
bool FtpActions::TransferWithRetry(const TransferPlan& plan) {
    struct Transferring {
        RunView& view;
        ~Transferring() { view.EndTransfer(); }
    } transferring{m_run.view};
    m_run.view.BeginTransfer(m_client.HostFileName, m_progressTotal);

    if (plan.first()) return true;
    const int attempts = m_run.settings.attm;
    for (int counter = attempts; counter > 0;) {
        if (!m_client.Connected() && !FtpConnect()) {
            ReportFailure(plan.reconnectFailure);
            return false;
        }
        --counter;
        if (plan.retry()) return true;
        Log(plan.attemptFailure, attempts - counter);
    }
    return false;
}

// Attm tries in all, each after a reconnect when the connection dropped.
bool FtpActions::FtpListWithRetry() {
    const int attempts = m_run.settings.attm;
    for (int counter = attempts; counter > 0;) {
        if (!m_client.Connected() && !FtpConnect()) {
            ReportFailure("неудачного получения списка файлов"_cp1251);
            return false;
        }
        --counter;
        if (Call(&net::TFtpClient::Dir)) return true;
        Log("Получение списка файлов неудалось, попытка "_cp1251, attempts - counter);
    }
    return false;
}

void FtpActions::FtpClient1Progress(std::int64_t count) {
    try {
        LetMessagesThrough();
        if (m_progressTotal != 0) m_run.view.ShowProgress(Percent(count, m_progressTotal));
        m_run.view.ShowTransferred(count);
    } catch (...) {
        KeepHandlerError();
    }
}

// The tray and the window keep working during a transfer. Never from inside itself: the pump may
// deliver the next block of this very transfer, whose progress would pump again, nesting without
// end while data keeps coming. And at most every kPumpInterval, which is plenty for a person and
// spares the transfer a system call per block.
void FtpActions::LetMessagesThrough() {
    const std::int64_t now = platform::TickCount();
    if (m_pumping || now - m_pumpTick < kPumpInterval) return;
    m_pumpTick = now;
    m_pumping = true;
    struct Done {
        bool& pumping;
        ~Done() { pumping = false; }
    } done{m_pumping};
    m_run.loop.ProcessMessages();
}

void FtpActions::FtpClient1Response() {
    try {
        Log(m_client.LastResponse());
    } catch (...) {
        KeepHandlerError();
    }
}

void FtpActions::KeepHandlerError() {
    if (!m_handlerError) m_handlerError = std::current_exception();
}

bool FtpActions::Call(bool (net::TFtpClient::*request)()) {
    const bool succeeded = (m_client.*request)();
    if (m_handlerError) std::rethrow_exception(std::exchange(m_handlerError, nullptr));
    return succeeded;
}

}  // namespace

std::unique_ptr<ProtocolAction> MakeFtpActions(const RunContext& run) {
    return std::make_unique<FtpActions>(run);
}

}  // namespace brastovel::runner
