// The control connection and the requests without data transfer, against a scripted peer.

#include <functional>

#include "unit/net/ftpcli_fixture.h"

namespace brastovel::net {
namespace {

// One exchange: what the peer plays, what the test does, and what must come of it.
struct Transcript {
    const char* name;
    std::vector<PeerStep> script;
    std::function<bool(TFtpClient&)> operation;
    // The commands the peer must have received, in order, compared with CommandsMatch so that
    // "PORT *" can stand for any port.
    std::vector<std::string> commands;
    bool result;
    // statusCode and errorMessage are what StatusCode() and ErrorMessage() must return after the
    // operation; an empty message means no error.
    int statusCode;
    std::string errorMessage;
};

// Logs in, then runs operation; a failed login fails the row.
std::function<bool(TFtpClient&)> AfterLogin(std::function<bool(TFtpClient&)> operation) {
    // The lambda keeps its own copy of operation. EXPECT_TRUE only records a failed Connect, so
    // operation still runs and the row's other checks still report.
    return [operation](TFtpClient& c) {
        EXPECT_TRUE(c.Connect()) << c.ErrorMessage();
        return operation(c);
    };
}

bool DoConnect(TFtpClient& c) {
    return c.Connect();
}

// Each row runs in a fresh fixture against its own scripted peer; CommandsResultAndError below
// checks every field.
const Transcript kTranscripts[] = {
    {"MultiLineBanner",
     {Raw("220-Welcome\r\n220-to the test\r\n"), Pause(50), Answer("220 ready"), Command(),
      Answer("331 Password"), Command(), Answer("230 Logged in")},
     DoConnect,
     {"USER user", "PASS pass"},
     true,
     230,
     ""},
    {"UserAnswered230SendsNoPass",
     {Answer("220 ready"), Command(), Answer("230 No password needed")},
     DoConnect,
     {"USER user"},
     true,
     230,
     ""},
    {"PassRefused",
     {Answer("220 ready"), Command(), Answer("331 Password"), Command(), Answer("530 Login incorrect.")},
     DoConnect,
     {"USER user", "PASS pass"},
     false,
     530,
     "530 Login incorrect."},
    {"BannerRefused", {Answer("421 Too many users")}, DoConnect, {}, false, 421, "421 Too many users"},
    {"BareLfAccepted",
     {Raw("220 ready\n"), Command(), Raw("331 Password\n"), Command(), Raw("230 Logged in\n")},
     DoConnect,
     {"USER user", "PASS pass"},
     true,
     230,
     ""},
    {"BareLfWithoutAcceptLFTimesOut",
     {Raw("220 ready\n")},
     [](TFtpClient& c) {
         // Clearing Options is the only difference from BareLfAccepted: the same bare-LF banner
         // then never completes a reply, and the wait ends in the client's own 426 timeout status.
         c.Options = {};
         c.SetTimeout(1);
         return c.Connect();
     },
     {},
     false,
     426,
     "426 Timeout"},
    {"SilentServerTimesOut",
     {},
     [](TFtpClient& c) {
         // With an empty script the peer never speaks; the short timeout keeps the failing wait
         // brief.
         c.SetTimeout(1);
         return c.Connect();
     },
     {},
     false,
     426,
     "426 Timeout"},
    {"EmptyUserNameFailsTheRequest",
     {Answer("220 ready")},
     [](TFtpClient& c) {
         // With no user name the client sends nothing after the banner, and the status stays the
         // banner's 220.
         c.UserName.clear();
         return c.Connect();
     },
     {},
     false,
     220,
     "UserName emtpy"},
    {"EmptyPasswordFailsTheRequest",
     {Answer("220 ready"), Command(), Answer("331 Password")},
     [](TFtpClient& c) {
         // USER goes out but PASS does not, and the status is the 331 of the USER reply.
         c.PassWord.clear();
         return c.Connect();
     },
     {"USER user"},
     false,
     331,
     "Password emtpy"},
    {"DeleRefused",
     Login() + std::vector{Command(), Answer("550 No such file")},
     AfterLogin([](TFtpClient& c) {
         // The 550 refusal becomes both the status code and the error message.
         c.HostFileName = "gone.txt";
         return c.Dele();
     }),
     {"USER user", "PASS pass", "DELE gone.txt"},
     false,
     550,
     "550 No such file"},
    {"SizeAnswered",
     Login() + std::vector{Command(), Answer("213 3221225472")},
     AfterLogin([](TFtpClient& c) {
         c.HostFileName = "big.bin";
         // 3221225472 is 3 GiB, past the range of a signed 32-bit int, so SizeResult must hold 64
         // bits.
         return c.Size() && c.SizeResult() == 3221225472LL;
     }),
     {"USER user", "PASS pass", "SIZE big.bin"},
     true,
     213,
     ""},
    {"SizeUnknownCommand",
     Login() + std::vector{Command(), Answer("500 Unknown command")},
     AfterLogin([](TFtpClient& c) {
         c.HostFileName = "a";
         // The operation is false only when Size fails and SizeResult stays 0.
         return c.Size() || c.SizeResult() != 0;
     }),
     {"USER user", "PASS pass", "SIZE a"},
     false,
     500,
     "500 Unknown command"},
    {"CwdWithQuotedName",
     Login() + std::vector{Command(), Answer("257 \"/pub/say \"\"hi\"\"\" is current")},
     AfterLogin([](TFtpClient& c) {
         // The 257 reply doubles the quotes inside the quoted path, and DirResult must undo that
         // doubling; CWD itself sends the name unchanged.
         c.HostDirName = "/pub/say \"hi\"";
         return c.Cwd() && c.DirResult() == "/pub/say \"hi\"";
     }),
     {"USER user", "PASS pass", "CWD /pub/say \"hi\""},
     true,
     257,
     ""},
    {"CwdMultiLineReply",
     Login() +
         std::vector{Command(), Raw("250-first\r\n text\r\n250-second\r\n"), Pause(50), Answer("250 done")},
     AfterLogin([](TFtpClient& c) {
         // The reply has a continuation line without a code and comes in two pieces; only the
         // final "250 " line ends it.
         c.HostDirName = "/x";
         return c.Cwd();
     }),
     {"USER user", "PASS pass", "CWD /x"},
     true,
     250,
     ""},
    {"TypeBinary",
     Login() + std::vector{Command(), Answer("200 Type set to I")},
     AfterLogin([](TFtpClient& c) {
         // Binary is cleared first, so a true Binary() afterwards can only come from TypeBinary.
         c.SetBinary(false);
         return c.TypeBinary() && c.Binary();
     }),
     {"USER user", "PASS pass", "TYPE I"},
     true,
     200,
     ""},
    {"QuitClosedByServer",
     Login() + std::vector{Command(), Answer("221 Bye"), Hangup()},
     AfterLogin([](TFtpClient& c) { return c.Quit() && !c.Connected(); }),
     {"USER user", "PASS pass", "QUIT"},
     true,
     221,
     ""},
    {"QuitClosedByClient",
     Login() + std::vector{Command(), Answer("221 Bye")},
     AfterLogin([](TFtpClient& c) { return c.Quit() && !c.Connected(); }),
     {"USER user", "PASS pass", "QUIT"},
     true,
     221,
     ""},
    {"ConnectionLostWhileWaiting",
     Login() + std::vector{Command(), Hangup()},
     AfterLogin([](TFtpClient& c) {
         // The peer hangs up instead of answering CWD, so the wait ends with 426 and the
         // closed-connection message.
         c.HostDirName = "/x";
         return c.Cwd();
     }),
     {"USER user", "PASS pass", "CWD /x"},
     false,
     426,
     "426 Connection closed"},
    {"OverlongReplyLineDropsTheConnection",
     Login() + std::vector{Command(), Raw("200 " + std::string(5000, 'x'))},
     AfterLogin([](TFtpClient& c) {
         // The reply is 5000 characters with no line end; the operation is false only if Cwd fails
         // and the connection is also dropped.
         c.HostDirName = "/x";
         return c.Cwd() || c.Connected();
     }),
     {"USER user", "PASS pass", "CWD /x"},
     false,
     426,
     "426 Connection closed"},
    {"QuoteAcceptsCodesBelow500",
     Login() + std::vector{Command(), Answer("211 status")},
     AfterLogin([](TFtpClient& c) {
         // Quote sends the text in LocalFileName as the command line itself; 211 is below 500, so
         // Quote succeeds.
         c.LocalFileName = "STAT";
         return c.Quote();
     }),
     {"USER user", "PASS pass", "STAT"},
     true,
     211,
     ""},
    {"ConnectGetRefusedStillQuits",
     {Answer("220 ready"), Command(), Answer("230 ok"), Command(), Answer("250 ok"), Command(),
      Answer("200 ok"), Command(), Answer("200 PORT ok"), Command(), Answer("550 No such file"), Command(),
      Answer("221 Bye")},
     [](TFtpClient& c) {
         // There is no PASS because USER is answered 230. After RETR is refused, QUIT still goes
         // out and gets 221, yet LastResponse must still be the 550; the operation is false only
         // if both of these hold.
         c.HostDirName = "/d";
         c.HostFileName = "f";
         return c.ConnectGet() || c.LastResponse() != "550 No such file";
     },
     {"USER user", "CWD /d", "TYPE I", "PORT *", "RETR f", "QUIT"},
     false,
     550,
     "550 No such file"},
};

class FtpTranscript : public FtpCliTest, public ::testing::WithParamInterface<Transcript> {};

TEST_P(FtpTranscript, CommandsResultAndError) {
    const Transcript& t = GetParam();
    FtpPeer peer(t.script);
    Use(peer);
    // Rows that download, such as ConnectGet, write into this file in the scratch folder.
    client->LocalFileName = Local("local.bin");
    EXPECT_EQ(t.operation(*client), t.result);
    EXPECT_EQ(client->StatusCode(), t.statusCode);
    EXPECT_EQ(client->ErrorMessage(), t.errorMessage);
    // Whether a row succeeds or fails, the client must be idle again in one of its two ready
    // states.
    EXPECT_TRUE(client->State() == TFtpState::ftpReady || client->State() == TFtpState::ftpInternalReady);
    // Pumping first lets posted completions run before the peer's record is read.
    Pump();
    const std::vector<std::string> commands = peer.Commands();
    EXPECT_TRUE(CommandsMatch(commands, t.commands)) << ::testing::PrintToString(commands);
    // The peer must report no failure while it plays its script.
    EXPECT_EQ(peer.Failure(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, FtpTranscript, ::testing::ValuesIn(kTranscripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpCliTest, EveryLineReachesOnResponseAndTheTraceHidesThePassword) {
    // Every line of a multi-line reply reaches OnResponse on its own. The trace marks sent lines
    // with "> " and received lines with "< ", and shows PASS as four stars.
    FtpPeer peer({Raw("220-one\r\n220-two\r\n220 three\r\n"), Command(), Answer("331 pw"), Command(),
                  Answer("230 in")});
    Use(peer);
    ASSERT_TRUE(client->Connect());
    EXPECT_EQ(responses, (std::vector<std::string>{"220-one", "220-two", "220 three", "331 pw", "230 in"}));
    EXPECT_TRUE(Displayed("> USER user"));
    EXPECT_TRUE(Displayed("> PASS ****"));
    EXPECT_TRUE(Displayed("< 230 in"));
    EXPECT_EQ(client->LastResponse(), "230 in");
}

TEST_F(FtpCliTest, RefusedLoginKeepsTheConnectionAndASecondConnectFailsWithoutTraffic) {
    FtpPeer peer(
        {Answer("220 ready"), Command(), Answer("331 pw"), Command(), Answer("530 Login incorrect.")});
    Use(peer);
    EXPECT_FALSE(client->Connect());
    // A refused login leaves the control connection open. The second Connect is therefore refused
    // by the client itself and ConnectAsync throws, so the peer sees only USER and PASS.
    EXPECT_TRUE(client->Connected());
    EXPECT_FALSE(client->Connect());  // "FTP component already connected"
    EXPECT_THROW(client->ConnectAsync(), FtpException);
    Pump();
    EXPECT_EQ(peer.Commands().size(), 2u);
}

TEST_F(FtpCliTest, RequestDoneIsPostedOnceAfterTheCallReturns) {
    FtpPeer peer(Login() + std::vector{Command(), Raw("250-a\r\n250 b\r\n")});
    Use(peer);
    ASSERT_TRUE(client->Connect());
    Pump();
    // The login's own completion has been pumped and dropped, so done holds only the CWD
    // completion.
    done.clear();
    client->HostDirName = "/x";
    ASSERT_TRUE(client->Cwd());
    EXPECT_TRUE(done.empty());  // the call returns before the posted completion runs
    Pump();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].rq, TFtpRequest::ftpRqCwd);
    EXPECT_EQ(done[0].error, 0);
}

TEST_F(FtpCliTest, AsyncRequestWhileBusyIsRefused) {
    FtpPeer peer(Login() + std::vector{Command(), Pause(200), Answer("250 ok")});
    Use(peer);
    ASSERT_TRUE(client->Connect());
    client->HostDirName = "/x";
    // The peer pauses 200 ms before answering, so CWD is still running during the next calls.
    client->CwdAsync();
    // Without OnError a busy client throws; with OnError set, the refusal goes to the handler
    // instead.
    EXPECT_THROW(client->PwdAsync(), FtpException);
    std::string refused;
    client->OnError = [&](TCustomFtpCli&, std::string_view text) { refused = text; };
    client->PwdAsync();
    EXPECT_EQ(refused, "FTP component not ready");
    client->OnError = nullptr;
    EXPECT_FALSE(client->Cwd());  // refused at once: the first request still runs
}

TEST_F(FtpCliTest, QuitWhenNotConnectedEndsAtOnce) {
    // A long timeout would be felt if Quit waited on the network; the call must return within 5
    // seconds.
    client->SetTimeout(30);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client->Quit());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(FtpCliTest, RefusedConnectionIsANetworkFailure) {
    std::uint16_t port;
    {
        FtpPeer closed({});  // listens only while it exists
        port = closed.Port();
    }
    // The peer is gone, so nothing listens on its port; the client reports 500 with the socket
    // error text and stays disconnected.
    client->Port = std::to_string(port);
    EXPECT_FALSE(client->Connect());
    EXPECT_EQ(client->StatusCode(), 500);
    EXPECT_EQ(client->ErrorMessage(), "500 Connection refused (Winsock error #10061)");
    EXPECT_FALSE(client->Connected());
}

TEST_F(FtpCliTest, AbortEndsTheRunningRequest) {
    FtpPeer peer(Login() + std::vector{Command()});
    Use(peer);
    ASSERT_TRUE(client->Connect());
    client->HostDirName = "/x";
    client->CwdAsync();
    // The script never answers CWD. Abort ends the request at once, leaves the client ready and
    // disconnected, and sets the result to 426.
    client->Abort();
    EXPECT_EQ(client->State(), TFtpState::ftpReady);
    EXPECT_FALSE(client->Connected());
    EXPECT_EQ(client->RequestResult(), 426);
    EXPECT_EQ(client->ErrorMessage(), "426 Operation aborted.");
}

TEST_F(FtpCliTest, ShareModeReadsBackAndConnectionTypeNeedsNoConnection) {
    for (const auto mode :
         {TFtpShareMode::ftpShareCompat, TFtpShareMode::ftpShareExclusive, TFtpShareMode::ftpShareDenyWrite,
          TFtpShareMode::ftpShareDenyRead, TFtpShareMode::ftpShareDenyNone}) {
        // Each of the five share modes reads back as it was set.
        client->SetShareMode(mode);
        EXPECT_EQ(client->ShareMode(), mode);
    }
    EXPECT_FALSE(client->Passive());
    // Choosing SOCKS5 switches passive mode on.
    client->SetConnectionType(TFtpConnectionType::ftpSocks5);
    EXPECT_TRUE(client->Passive());
    client->SetConnectionType(TFtpConnectionType::ftpDirect);
    EXPECT_TRUE(client->Passive());  // never switched off again

    FtpPeer peer(Login());
    Use(peer);
    ASSERT_TRUE(client->Connect());
    // Once the client is connected, changing the connection type throws FtpException.
    EXPECT_THROW(client->SetConnectionType(TFtpConnectionType::ftpProxy), FtpException);
}

}  // namespace
}  // namespace brastovel::net
