/*
 * Reads Brastovel.ini through the shared key table. Each ReadKey overload picks the runner's or
 * the editor's default and hands it to the matching IniFile reader. Each Read*Settings function
 * fills one struct for its section by calling ReadKey once per key. Account reading also converts
 * the stored password form and deciphers it, so it depends on password.h.
 */
#include "common/configkeys.h"

#include "common/password.h"

namespace brastovel::common {
namespace {

// Works for all three key structs because each carries its own runnerDefault and editorDefault;
// the deduced type is bool, int or std::string_view to match.
template <typename Key>
auto DefaultOf(const Key& key, Reader reader) {
    return reader == Reader::Runner ? key.runnerDefault : key.editorDefault;
}

}  // namespace

// Uses std::to_string, so 3 gives "action3" and -3 gives "action-3".
std::string ActionSection(int number) {
    return "action" + std::to_string(number);
}

std::string AccountSection(int number) {
    return "account" + std::to_string(number);
}

bool ReadKey(const IniFile& ini, std::string_view section, const FlagKey& key, Reader reader) {
    return ini.ReadBool(section, key.name, DefaultOf(key, reader));
}

int ReadKey(const IniFile& ini, std::string_view section, const IntegerKey& key, Reader reader) {
    return ini.ReadInteger(section, key.name, DefaultOf(key, reader));
}

std::string ReadKey(const IniFile& ini, std::string_view section, const TextKey& key, Reader reader) {
    return ini.ReadString(section, key.name, DefaultOf(key, reader));
}

RunSettings ReadRunSettings(const IniFile& ini, Reader reader) {
    using namespace common_keys;
    const std::string_view section = kCommonSection;
    RunSettings settings;
    settings.log = ReadKey(ini, section, kLog, reader);
    settings.interrupt = ReadKey(ini, section, kInterrupt, reader);
    settings.dialUpDisconnect = ReadKey(ini, section, kDialUpDisconnect, reader);
    // With TimeOut missing, the runner gets 0 and the editor gets 60; Attm likewise gives 1 or 5.
    settings.timeOut = ReadKey(ini, section, kTimeOut, reader);
    settings.attm = ReadKey(ini, section, kAttm, reader);
    settings.proxy = ReadKey(ini, section, kProxy, reader);
    settings.delem = ReadKey(ini, section, kDelem, reader);
    return settings;
}

bool ActionExists(const IniFile& ini, int number) {
    // The value is read as text, so "0" still counts as present even though the integer kind read
    // from the same key would be 0.
    return !ini.ReadString(ActionSection(number), action_keys::kActionText.name, "").empty();
}

ActionSettings ReadActionSettings(const IniFile& ini, int number, Reader reader) {
    using namespace action_keys;
    const std::string section = ActionSection(number);
    ActionSettings settings;
    settings.action = ReadKey(ini, section, kAction, reader);
    // A missing Account gives the runner account 1 and the editor 0.
    settings.account = ReadKey(ini, section, kAccount, reader);
    settings.localPath = ReadKey(ini, section, kLocalPath, reader);
    settings.remotePath = ReadKey(ini, section, kRemotePath, reader);
    settings.fileMask = ReadKey(ini, section, kFileMask, reader);
    settings.deleteFiles = ReadKey(ini, section, kDelete, reader);
    settings.active = ReadKey(ini, section, kActive, reader);
    settings.mailFromAddr = ReadKey(ini, section, kMailFromAddr, reader);
    settings.mailFromName = ReadKey(ini, section, kMailFromName, reader);
    settings.mailToAddr = ReadKey(ini, section, kMailToAddr, reader);
    settings.mailToName = ReadKey(ini, section, kMailToName, reader);
    settings.mailSubj = ReadKey(ini, section, kMailSubj, reader);
    settings.mailText = ReadKey(ini, section, kMailText, reader);
    return settings;
}

AccountSettings ReadAccountSettings(const IniFile& ini, int number, Reader reader) {
    using namespace account_keys;
    const std::string section = AccountSection(number);
    AccountSettings settings;
    settings.name = ReadKey(ini, section, kName, reader);
    settings.protocol = ReadKey(ini, section, kProtocol, reader);
    settings.host = ReadKey(ini, section, kHost, reader);
    settings.port = ReadKey(ini, section, kPort, reader);
    settings.userId = ReadKey(ini, section, kUserID, reader);
    // storedPassword must be filled first because it is the input to DecipherPassword on the next
    // line. Exceptions from either call reach the caller unchanged.
    settings.storedPassword = CipherFromStoredForm(ReadKey(ini, section, kPassw, reader));
    settings.password = DecipherPassword(settings.storedPassword, kPasswordKey);
    return settings;
}

}  // namespace brastovel::common
