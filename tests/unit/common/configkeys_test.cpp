/*
 * Checks how the configuration layer turns sections of Brastovel.ini into run, action and account
 * settings. It covers section names built from numbers, the defaults each Reader gets when keys
 * are missing, when an action counts as present, and how hexadecimal ports and enciphered
 * passwords are decoded. Each test writes the file through WithContent and reads it with a fresh
 * IniFile.
 */
#include "common/configkeys.h"

#include <gtest/gtest.h>

#include "../platform/scratch_folder.h"
#include "common/password.h"
#include "platform/codepage.h"

namespace brastovel::common {
namespace {

using platform::operator""_cp1251;

class ConfigKeysTest : public ::testing::Test {
protected:
    // Writes the text to the scratch file first, so the IniFile built afterwards reads exactly
    // this content.
    IniFile WithContent(std::string_view content) {
        m_scratch.Write("Brastovel.ini", content);
        return IniFile(m_scratch.Path("Brastovel.ini"));
    }

    testing::ScratchFolder m_scratch;
};

TEST_F(ConfigKeysTest, SectionNames) {
    EXPECT_EQ(ActionSection(1), "action1");
    EXPECT_EQ(ActionSection(12), "action12");
    EXPECT_EQ(AccountSection(3), "account3");
}

TEST_F(ConfigKeysTest, MissingKeysGiveEachProgramItsDefaults) {
    const IniFile ini = WithContent("");
    const RunSettings runner = ReadRunSettings(ini, Reader::Runner);
    const RunSettings editor = ReadRunSettings(ini, Reader::Editor);
    EXPECT_TRUE(runner.log && editor.log);
    EXPECT_FALSE(runner.interrupt || editor.interrupt || runner.dialUpDisconnect || editor.dialUpDisconnect);
    // Runner and editor defaults differ: timeout 0 against 60, attm 1 against 5, action account
    // and account protocol 1 against 0, and an empty mail text against a single blank.
    EXPECT_EQ(runner.timeOut, 0);
    EXPECT_EQ(editor.timeOut, 60);
    EXPECT_EQ(runner.attm, 1);
    EXPECT_EQ(editor.attm, 5);
    EXPECT_EQ(runner.proxy + runner.delem + editor.proxy + editor.delem, "");

    const ActionSettings runnerAction = ReadActionSettings(ini, 1, Reader::Runner);
    const ActionSettings editorAction = ReadActionSettings(ini, 1, Reader::Editor);
    EXPECT_EQ(runnerAction.account, 1);
    EXPECT_EQ(editorAction.account, 0);
    EXPECT_EQ(runnerAction.action + editorAction.action, 0);
    EXPECT_TRUE(runnerAction.active && editorAction.active);
    EXPECT_FALSE(runnerAction.deleteFiles || editorAction.deleteFiles);
    EXPECT_EQ(runnerAction.mailText, "");
    EXPECT_EQ(editorAction.mailText, " ");

    const AccountSettings runnerAccount = ReadAccountSettings(ini, 1, Reader::Runner);
    const AccountSettings editorAccount = ReadAccountSettings(ini, 1, Reader::Editor);
    EXPECT_EQ(runnerAccount.protocol, 1);
    EXPECT_EQ(editorAccount.protocol, 0);
    EXPECT_EQ(runnerAccount.port + editorAccount.port, 0);
    EXPECT_EQ(runnerAccount.password, "");
}

TEST_F(ConfigKeysTest, ActionListEndsAtTheFirstMissingActionValue) {
    const IniFile ini = WithContent(
        "[action1]\r\nAction=1\r\n[action2]\r\nAction=0\r\n[action3]\r\nAction=3\r\n"
        "[action4]\r\nLocalPath=/no/action/key\r\n[action5]\r\nAction=2\r\n[action6]\r\nAction=\r\n");
    // Indexed by action number, so index 0 is unused. action4 has no Action key and action6 has an
    // empty one, so neither exists, and action7 has no section at all. ActionExists judges each
    // number by itself, so action5 still counts after action4.
    const bool expected[] = {false, true, true, true, false, true, false, false};
    for (int number = 1; number <= 7; ++number)
        EXPECT_EQ(ActionExists(ini, number), expected[number]) << number;
    EXPECT_EQ(ReadActionSettings(ini, 2, Reader::Runner).action, 0) << "an Action of 0 still exists";
    EXPECT_EQ(ReadActionSettings(ini, 3, Reader::Editor).action, 3);
}

TEST_F(ConfigKeysTest, AccountsAreReadByNumberWithTheirPasswords) {
    const std::string password(("Пароль"_cp1251));
    const std::string cipher = EncipherPassword(password, kPasswordKey);  // safe bytes, stored as they are
    const IniFile ini = WithContent(
        "[account1]\r\nProtocol=1\r\nHost=ftp.local\r\nPort=0x15\r\n"
        "[account2]\r\nProtocol=0\r\n"
        "[account3]\r\nName=Mail\r\nProtocol=3\r\nUserID=user\r\nPassw=" +
        cipher + "\r\nPort=110\r\n");
    const AccountSettings first = ReadAccountSettings(ini, 1, Reader::Runner);
    EXPECT_EQ(first.host, "ftp.local");
    // Port=0x15 is read as hexadecimal: 0x15 is 21.
    EXPECT_EQ(first.port, 21);
    EXPECT_EQ(ReadAccountSettings(ini, 2, Reader::Editor).protocol, 0) << "ends the editor's list";
    const AccountSettings third = ReadAccountSettings(ini, 3, Reader::Runner);
    EXPECT_EQ(third.name, "Mail");
    EXPECT_EQ(third.protocol, 3);
    EXPECT_EQ(third.userId, "user");
    EXPECT_EQ(third.port, 110);
    // storedPassword keeps the Passw text exactly as written, while password is deciphered with
    // kPasswordKey back to the original Windows-1251 text.
    EXPECT_EQ(third.storedPassword, cipher);
    EXPECT_EQ(third.password, password);
}

TEST_F(ConfigKeysTest, SettingsOfAnAction) {
    const IniFile ini = WithContent(
        "[action1]\r\nAction=1\r\nAccount=2\r\nLocalPath=/data/out\r\nRemotePath=/"
        "in\r\nFileMask=*.txt;!a*\r\n"
        "Delete=1\r\nActive=0\r\nMailFromAddr=a@b\r\nMailFromName=A\r\nMailToAddr=c@d;e@f\r\nMailToName=C\r\n"
        "MailSubj=Files\r\nMailText=Hello\r\n");
    // The whole file mask, including the ';' separator and the '!' entry, comes back as one
    // unsplit string.
    const ActionSettings action = ReadActionSettings(ini, 1, Reader::Runner);
    EXPECT_EQ(action.action, 1);
    EXPECT_EQ(action.account, 2);
    EXPECT_EQ(action.localPath, "/data/out");
    EXPECT_EQ(action.remotePath, "/in");
    EXPECT_EQ(action.fileMask, "*.txt;!a*");
    EXPECT_TRUE(action.deleteFiles);
    EXPECT_FALSE(action.active);
    // One comparison covers the four mail address fields, in the order a@b, A, c@d;e@f and C.
    EXPECT_EQ(action.mailFromAddr + action.mailFromName + action.mailToAddr + action.mailToName,
              "a@bAc@d;e@fC");
    EXPECT_EQ(action.mailSubj + action.mailText, "FilesHello");
}

}  // namespace
}  // namespace brastovel::common
