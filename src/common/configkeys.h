#pragma once
// The sections and keys of Brastovel.ini with both programs' defaults: one table that the runner
// and the editor share, so that a name or a default is written in one place only.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/inifile.h"

namespace brastovel::common {

// Whose defaults apply when a key is missing.
enum class Reader : int { Runner, Editor };

struct FlagKey {
    std::string_view name;
    bool runnerDefault;
    bool editorDefault;
};

struct IntegerKey {
    std::string_view name;
    int runnerDefault;
    int editorDefault;
};

struct TextKey {
    std::string_view name;
    std::string_view runnerDefault;
    std::string_view editorDefault;
    std::size_t editorCapacity;  // the editor cuts longer values to this; 0 = no limit
};

inline constexpr std::string_view kIniFileName = "Brastovel.ini";
inline constexpr std::string_view kCommonSection = "common";

// Section "common".
namespace common_keys {
inline constexpr FlagKey kLog{"Log", true, true};
inline constexpr FlagKey kInterrupt{"Interrupt", false, false};
inline constexpr FlagKey kDialUpDisconnect{"DialUpDisconnect", false, false};
inline constexpr IntegerKey kTimeOut{"TimeOut", 0, 60};
inline constexpr IntegerKey kAttm{"Attm", 1, 5};
inline constexpr TextKey kProxy{"Proxy", "", "", 0};
inline constexpr TextKey kDelem{"Delem", "", "", 0};
}  // namespace common_keys

// Sections "action"N. `Action` is read both as text (an empty text ends the list of actions) and
// as an integer (the kind).
namespace action_keys {
inline constexpr TextKey kActionText{"Action", "", "", 0};
inline constexpr IntegerKey kAction{"Action", 0, 0};
inline constexpr IntegerKey kAccount{"Account", 1, 0};
inline constexpr TextKey kLocalPath{"LocalPath", "", "", 80};
inline constexpr TextKey kRemotePath{"RemotePath", "", "", 80};
inline constexpr TextKey kFileMask{"FileMask", "", "", 70};
inline constexpr FlagKey kDelete{"Delete", false, false};
inline constexpr FlagKey kActive{"Active", true, true};
inline constexpr TextKey kMailFromAddr{"MailFromAddr", "", "", 35};
inline constexpr TextKey kMailFromName{"MailFromName", "", "", 35};
inline constexpr TextKey kMailToAddr{"MailToAddr", "", "", 35};
inline constexpr TextKey kMailToName{"MailToName", "", "", 35};
inline constexpr TextKey kMailSubj{"MailSubj", "", "", 60};
inline constexpr TextKey kMailText{"MailText", "", " ", 255};
}  // namespace action_keys

// Sections "account"N. The runner does not read `Name`.
namespace account_keys {
inline constexpr TextKey kName{"Name", "", "", 35};
inline constexpr IntegerKey kProtocol{"Protocol", 1, 0};
inline constexpr TextKey kHost{"Host", "", "", 35};
inline constexpr IntegerKey kPort{"Port", 0, 0};
inline constexpr TextKey kUserID{"UserID", "", "", 35};
inline constexpr TextKey kPassw{"Passw", "", "", 15};  // the stored form; see password.h
}  // namespace account_keys

// Action kinds (`Action`) and protocols (`Protocol`) with their stored values.
enum class ActionKind : int { None = 0, Send = 1, Receive = 2, Execute = 3 };
enum class Protocol : int { None = 0, Ftp = 1, Smtp = 2, Pop3 = 3 };

// "action" / "account" followed by the number in decimal without leading zeros.
std::string ActionSection(int number);
std::string AccountSection(int number);

// One key read with the defaults of reader. Text values are not cut to the editor's capacity.
bool ReadKey(const IniFile& ini, std::string_view section, const FlagKey& key, Reader reader);
int ReadKey(const IniFile& ini, std::string_view section, const IntegerKey& key, Reader reader);
std::string ReadKey(const IniFile& ini, std::string_view section, const TextKey& key, Reader reader);

// The settings of section "common".
struct RunSettings {
    bool log = true;
    bool interrupt = false;
    bool dialUpDisconnect = false;
    int timeOut = 0;
    int attm = 1;
    std::string proxy;
    std::string delem;
};
RunSettings ReadRunSettings(const IniFile& ini, Reader reader);

// True when section "action"N has a non-empty `Action` text: the list of actions goes on.
bool ActionExists(const IniFile& ini, int number);

// The settings of section "action"N. The six mail keys are read as they stand (empty when
// absent); whether they apply is the caller's rule.
struct ActionSettings {
    int action = 0;  // the integer kind; see ActionKind
    int account = 1;
    std::string localPath;
    std::string remotePath;
    std::string fileMask;
    bool deleteFiles = false;  // key `Delete`
    bool active = true;
    std::string mailFromAddr;
    std::string mailFromName;
    std::string mailToAddr;
    std::string mailToName;
    std::string mailSubj;
    std::string mailText;
};
ActionSettings ReadActionSettings(const IniFile& ini, int number, Reader reader);

// The settings of section "account"N. password is the deciphered password (see password.h);
// storedPassword the enciphered bytes as they were stored (decoded from the stored form).
// Throws std::length_error when the stored password is longer than the cipher allows.
struct AccountSettings {
    std::string name;
    int protocol = 1;
    std::string host;
    int port = 0;
    std::string userId;
    std::string storedPassword;
    std::string password;
};
AccountSettings ReadAccountSettings(const IniFile& ini, int number, Reader reader);

}  // namespace brastovel::common
