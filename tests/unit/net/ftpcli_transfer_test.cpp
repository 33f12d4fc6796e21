// Data transfers against a scripted peer: active mode for real (the peer connects back to the PORT
// address), passive mode, resume both ways, listings, aborts and failures.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "unit/net/ftpcli_fixture.h"

namespace brastovel::net {
namespace {

// Builds count bytes of the pattern starting at offset from, so Pattern(0, 1000) + Pattern(1000,
// 500) equals Pattern(0, 1500) and a resumed file can be compared whole.
std::string Pattern(std::int64_t from, std::int64_t count) {
    std::string text;
    for (std::int64_t i = 0; i < count; ++i) text += PatternByte(from + i);
    return text;
}

class FtpTransferTest : public FtpCliTest {
protected:
    // Logs in against a peer that then plays script.
    std::unique_ptr<FtpPeer> Start(const std::vector<PeerStep>& script) {
        // The client logs in, the login's completion is pumped, and done is cleared, so each test
        // sees only its own completions; the returned peer stays alive for the rest of the test.
        auto peer = std::make_unique<FtpPeer>(Login() + script);
        Use(*peer);
        EXPECT_TRUE(client->Connect());
        Pump();
        done.clear();
        return peer;
    }
    void ExpectCommands(const FtpPeer& peer, const std::vector<std::string>& expected) {
        // Pumps first so that completions posted by the last request have run before the caller
        // checks done.
        Pump();
        std::vector<std::string> commands = peer.Commands();
        commands.erase(commands.begin(), commands.begin() + 2);  // USER, PASS
        EXPECT_TRUE(CommandsMatch(commands, expected)) << ::testing::PrintToString(commands);
        EXPECT_EQ(peer.Failure(), "");
    }
};

// The final reply may come before or after the end of the data connection: both complete once.
TEST_F(FtpTransferTest, GetWithFinalReplyBeforeAndAfterDataClose) {
    for (const bool replyFirst : {true, false}) {
        SCOPED_TRACE(replyFirst ? "226 first" : "close first");
        // Both endings deliver the same 100000 bytes; the 100 ms pause makes the second event
        // clearly follow the first.
        std::vector<PeerStep> ending = replyFirst ? std::vector{Answer("226 done"), Pause(100), CloseData()}
                                                  : std::vector{CloseData(), Pause(100), Answer("226 done")};
        auto peer = Start(std::vector{Command(), Answer("200 PORT ok"), Command(), Answer("150 Opening"),
                                      ConnectData(), SendPattern(100000)} +
                          ending);
        client->HostFileName = "remote.bin";
        client->LocalFileName = Local("local.bin");
        EXPECT_TRUE(client->Get()) << client->ErrorMessage();
        EXPECT_EQ(ReadLocal("local.bin"), Pattern(0, 100000));
        EXPECT_EQ(client->ByteCount(), 100000);
        ExpectCommands(*peer, {"PORT 127,0,0,1,*", "RETR remote.bin"});
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].rq, TFtpRequest::ftpRqGet);
        // The timing line may or may not round to 0 seconds, so either it appears exactly or the
        // last display line starts with the same text.
        EXPECT_TRUE(Displayed("! 100000 bytes received/sent in 0 seconds") ||
                    display.back().rfind("! 100000 bytes received/sent in ", 0) == 0);
        // Abort drops the connection so the next pass can log in again, because a connected client
        // refuses Connect.
        client->Abort();
    }
}

TEST_F(FtpTransferTest, PortNamesTheListenerThePeerConnectsTo) {
    auto peer = Start({Command(), Answer("200 ok"), Command(), ConnectData(), Answer("150 go"), SendData("x"),
                       CloseData(), Answer("226 ok")});
    client->HostFileName = "f";
    client->LocalFileName = Local("f");
    EXPECT_TRUE(client->Get());
    // Commands 0 and 1 are USER and PASS, so index 2 is the PORT line.
    const std::string port = peer->Commands().at(2);
    unsigned a, b, c, d, p1, p2;
    ASSERT_EQ(std::sscanf(port.c_str(), "PORT %u,%u,%u,%u,%u,%u", &a, &b, &c, &d, &p1, &p2), 6);
    // Example: 127,0,0,1 gives 127*1000 + 0*100 + 0*10 + 1 = 127001.
    EXPECT_EQ(a * 1000 + b * 100 + c * 10 + d, 127001u);
    // p1*256+p2 is the listener port the peer connected back to, and it must not be zero.
    EXPECT_GT(p1 * 256 + p2, 0u);
    EXPECT_EQ(ReadLocal("f"), "x");
}

TEST_F(FtpTransferTest, RefusedRetrLeavesAnEmptyLocalFile) {
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("550 No such file")});
    client->HostFileName = "missing";
    client->LocalFileName = Local("missing");
    EXPECT_FALSE(client->Get());
    EXPECT_EQ(client->StatusCode(), 550);
    EXPECT_EQ(client->ErrorMessage(), "550 No such file");
    // A refused RETR still leaves an empty local file behind, and ResumeAt stays 0.
    EXPECT_TRUE(std::filesystem::exists(folder / "missing"));
    EXPECT_EQ(std::filesystem::file_size(folder / "missing"), 0u);
    EXPECT_EQ(client->ResumeAt, 0);
}

TEST_F(FtpTransferTest, FinalReplyRefusalFailsTheDownload) {
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("150 go"), ConnectData(),
                       SendData("abc"), CloseData(), Answer("451 Local error")});
    client->HostFileName = "f";
    client->LocalFileName = Local("f");
    EXPECT_FALSE(client->Get());
    EXPECT_EQ(client->ErrorMessage(), "451 Local error");
    EXPECT_TRUE(Displayed("! RETR/LIST/NLST Failed"));
}

TEST_F(FtpTransferTest, DataConnectionResetFailsEvenAfterAPositiveReply) {
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("150 go"), ConnectData(),
                       SendData("abc"), Answer("226 ok"), Pause(100), ResetData()});
    client->HostFileName = "f";
    client->LocalFileName = Local("f");
    EXPECT_FALSE(client->Get());
    EXPECT_EQ(client->RequestResult(), WSAECONNRESET);
}

TEST_F(FtpTransferTest, AbortFromProgress) {
    // The second progress call asks to abort in the middle of a 10 MiB stream; the status and
    // message then come from the server's 426 reply.
    abortAtProgress = 2;
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("150 go"), ConnectData(),
                       SendPattern(10 * 1024 * 1024), Answer("426 Transfer aborted")});
    client->HostFileName = "f";
    client->LocalFileName = Local("f");
    EXPECT_FALSE(client->Get());
    EXPECT_TRUE(Displayed("! Abort requested"));
    EXPECT_EQ(client->StatusCode(), 426);
    EXPECT_EQ(client->ErrorMessage(), "426 Transfer aborted");
}

// An abort the server does not notice (it already sent everything) still fails the transfer.
TEST_F(FtpTransferTest, AbortFromProgressFailsEvenWhenTheServerConfirms) {
    abortAtProgress = 1;
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("150 go"), ConnectData(),
                       SendData("abc"), CloseData(), Answer("226 ok")});
    client->HostFileName = "f";
    client->LocalFileName = Local("f");
    EXPECT_FALSE(client->Get());
    // The server's 226 does not count: the error is the client's own abort message.
    EXPECT_EQ(client->ErrorMessage(), "426 Operation aborted.");
}

TEST_F(FtpTransferTest, ResumeGetContinuesOn350) {
    // 1000 bytes are already local, so REST asks for the rest from offset 1000 and the peer sends
    // bytes 1000 to 1499.
    WriteLocal("f", Pattern(0, 1000));
    auto peer =
        Start({Command(), Answer("200 ok"), Command(), Answer("350 Restarting at 1000"), Command(),
               Answer("150 go"), ConnectData(), SendData(Pattern(1000, 500)), CloseData(), Answer("226 ok")});
    client->HostFileName = "f";
    client->LocalFileName = Local("f");
    EXPECT_TRUE(client->ResumeGet()) << client->ErrorMessage();
    ExpectCommands(*peer, {"PORT *", "REST 1000", "RETR f"});
    EXPECT_EQ(ReadLocal("f"), Pattern(0, 1500));
    ASSERT_FALSE(progress.empty());
    // The first progress count starts at the resume offset, not at 0, and ResumeAt is back to 0
    // afterwards.
    EXPECT_EQ(progress.front(), 1000);
    EXPECT_EQ(client->ResumeAt, 0);
}

TEST_F(FtpTransferTest, ResumeGetStartsOverWithoutA350) {
    // The local file is 24 bytes long, hence REST 24. The 200 reply is not a 350, so the download
    // starts over and replaces the old content instead of extending it.
    WriteLocal("f", "old content that must go");
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("200 REST ignored"), Command(),
                       Answer("150 go"), ConnectData(), SendData("new"), CloseData(), Answer("226 ok")});
    client->HostFileName = "f";
    client->LocalFileName = Local("f");
    EXPECT_TRUE(client->ResumeGet());
    ExpectCommands(*peer, {"PORT *", "REST 24", "RETR f"});
    EXPECT_EQ(ReadLocal("f"), "new");
}

TEST_F(FtpTransferTest, ResumeGetFailsOnARefusedRest) {
    WriteLocal("f", "12345");
    // A 502 refusal of REST ends the request before RETR, and the local file is left as it was.
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("502 REST not implemented")});
    client->HostFileName = "f";
    client->LocalFileName = Local("f");
    EXPECT_FALSE(client->ResumeGet());
    ExpectCommands(*peer, {"PORT *", "REST 5"});
    EXPECT_EQ(ReadLocal("f"), "12345");
}

// With no local file the offset is 0, so no REST is sent.
TEST_F(FtpTransferTest, ResumeGetWithoutLocalFileSendsNoRest) {
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("150 go"), ConnectData(),
                       SendData("all"), CloseData(), Answer("226 ok")});
    client->HostFileName = "f";
    client->LocalFileName = Local("f");
    EXPECT_TRUE(client->ResumeGet());
    ExpectCommands(*peer, {"PORT *", "RETR f"});
    EXPECT_EQ(ReadLocal("f"), "all");
}

// Offsets beyond 32 bits: a sparse local file of 3 GiB is continued where it ends.
TEST_F(FtpTransferTest, ResumeGetBeyondFourGigabytesOfOffsets) {
    // 3 << 30 = 3221225472 bytes; resize_file makes the file that long without writing its
    // content.
    constexpr std::int64_t kSize = 3LL << 30;
    { std::ofstream(folder / "big"); }
    std::filesystem::resize_file(folder / "big", kSize);
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("350 ok"), Command(), Answer("150 go"),
                       ConnectData(), SendData("tail"), CloseData(), Answer("226 ok")});
    client->HostFileName = "big";
    client->LocalFileName = Local("big");
    EXPECT_TRUE(client->ResumeGet());
    ExpectCommands(*peer, {"PORT *", "REST 3221225472", "RETR big"});
    // The four received bytes are appended at the old end, and the first progress count is the 3
    // GiB offset.
    EXPECT_EQ(std::filesystem::file_size(folder / "big"), static_cast<std::uintmax_t>(kSize + 4));
    EXPECT_EQ(progress.front(), kSize);
}

TEST_F(FtpTransferTest, PutInBothOrdersOfAcceptAndReply) {
    const std::string content = Pattern(0, 200000);
    WriteLocal("up.bin", content);
    for (const bool connectFirst : {true, false}) {
        SCOPED_TRACE(connectFirst ? "connect first" : "150 first");
        // The data connection may arrive before or after the 150 reply, and the upload must work
        // in both orders.
        std::vector<PeerStep> start = connectFirst ? std::vector{ConnectData(), Pause(50), Answer("150 go")}
                                                   : std::vector{Answer("150 go"), Pause(50), ConnectData()};
        auto peer = Start(std::vector{Command(), Answer("200 ok"), Command()} + start +
                          std::vector{ReceiveData(), Answer("226 stored")});
        client->HostFileName = "remote.bin";
        client->LocalFileName = Local("up.bin");
        EXPECT_TRUE(client->Put()) << client->ErrorMessage();
        ExpectCommands(*peer, {"PORT *", "STOR remote.bin"});
        EXPECT_EQ(peer->Received(), content);
        EXPECT_EQ(client->ByteCount(), 200000);
        // Progress before every 1460-byte block, with the count of the blocks before it.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        // Blocks are 1460 bytes: 200000 bytes make 136 full blocks and one of 1440, so the counts
        // include 0, 1460, 2920, 136 * 1460 = 198560 and the final 200000.
        for (const std::int64_t count : {0, 1460, 2920, 198560, 200000})
            EXPECT_NE(std::find(progress.begin(), progress.end(), count), progress.end()) << count;
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].rq, TFtpRequest::ftpRqPut);
        // Progress and the connection are reset so the second pass starts fresh and can log in
        // again.
        progress.clear();
        client->Abort();
    }
}

TEST_F(FtpTransferTest, PutOfAnEmptyFile) {
    WriteLocal("empty", "");
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("150 go"), ConnectData(), ReceiveData(),
                       Answer("226 stored")});
    client->HostFileName = "empty";
    client->LocalFileName = Local("empty");
    // The empty file still opens a data connection, and the peer receives nothing.
    EXPECT_TRUE(client->Put());
    EXPECT_EQ(peer->Received(), "");
}

TEST_F(FtpTransferTest, ResumePutWithoutOffsetIsAPut) {
    WriteLocal("up", "whole");
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("150 go"), ConnectData(), ReceiveData(),
                       Answer("226 stored")});
    client->HostFileName = "up";
    client->LocalFileName = Local("up");
    // ResumeAt is 0, so ResumePut sends no REST and completes as a plain Put.
    EXPECT_TRUE(client->ResumePut());
    ExpectCommands(*peer, {"PORT *", "STOR up"});
    EXPECT_EQ(peer->Received(), "whole");
    Pump();
    EXPECT_EQ(done.back().rq, TFtpRequest::ftpRqPut);
}

TEST_F(FtpTransferTest, ResumePutSendsTheRestAfter350) {
    WriteLocal("up", "0123456789");
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("350 Restarting"), Command(),
                       Answer("150 go"), ConnectData(), ReceiveData(), Answer("226 stored")});
    client->HostFileName = "up";
    client->LocalFileName = Local("up");
    // REST 6 answered with 350 makes the upload skip the first 6 bytes, so the peer gets "6789";
    // ResumeAt is then reset to 0.
    client->ResumeAt = 6;
    EXPECT_TRUE(client->ResumePut());
    ExpectCommands(*peer, {"PORT *", "REST 6", "STOR up"});
    EXPECT_EQ(peer->Received(), "6789");
    EXPECT_EQ(client->ResumeAt, 0);
}

// A server that does not take the restart marker gets the whole file, not a headless one.
TEST_F(FtpTransferTest, ResumePutSendsEverythingWithoutA350) {
    WriteLocal("up", "0123456789");
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("202 REST ignored"), Command(),
                       Answer("150 go"), ConnectData(), ReceiveData(), Answer("226 stored")});
    client->HostFileName = "up";
    client->LocalFileName = Local("up");
    // 202 is not 350, so all 10 bytes go out.
    client->ResumeAt = 6;
    EXPECT_TRUE(client->ResumePut());
    EXPECT_EQ(peer->Received(), "0123456789");
}

TEST_F(FtpTransferTest, RefusedStor) {
    WriteLocal("up", "data");
    // A 553 answer to STOR fails the upload with that status and message.
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("553 Not allowed")});
    client->HostFileName = "up";
    client->LocalFileName = Local("up");
    EXPECT_FALSE(client->Put());
    EXPECT_EQ(client->ErrorMessage(), "553 Not allowed");
    EXPECT_EQ(client->StatusCode(), 553);
}

TEST_F(FtpTransferTest, UploadCancelledOrWithoutLocalFileSendsNoStor) {
    // Two PORT commands, each answered 200, one per attempt; no STOR follows either of them.
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("200 ok")});
    client->HostFileName = "up";
    client->LocalFileName = Local("absent");
    EXPECT_FALSE(client->Put());
    // A missing local file fails the upload after PORT, with status 426 and the file name in the
    // message.
    EXPECT_EQ(client->ErrorMessage(), "426 Unable to open local file " + Local("absent"));
    EXPECT_EQ(client->StatusCode(), 426);

    WriteLocal("present", "x");
    client->LocalFileName = Local("present");
    // A handler that sets cancel stops the second attempt before STOR and puts the message in the
    // trace.
    client->OnReadyToTransmit = [](TCustomFtpCli&, bool& cancel) { cancel = true; };
    EXPECT_FALSE(client->Put());
    EXPECT_EQ(client->ErrorMessage(), "426 Transmit cancelled by application");
    EXPECT_TRUE(Displayed("! 426 Transmit cancelled by application"));
    ExpectCommands(*peer, {"PORT *", "PORT *"});
}

TEST_F(FtpTransferTest, DownloadIntoAFileThatCannotBeOpened) {
    auto peer = Start({Command(), Answer("200 ok")});
    client->HostFileName = "f";
    // The folder does not exist, so opening the local file fails after PORT; the status is 550 and
    // no RETR is sent.
    client->LocalFileName = Local("no/such/folder/f");
    EXPECT_FALSE(client->Get());
    EXPECT_EQ(client->StatusCode(), 550);
    EXPECT_EQ(client->ErrorMessage(), "Unable to open local file " + Local("no/such/folder/f"));
    ExpectCommands(*peer, {"PORT *"});
}

TEST_F(FtpTransferTest, ExclusiveShareModeRespectsAnotherLock) {
    WriteLocal("locked", "keep me");
    // Another descriptor holds a shared flock while Get runs; Get fails and the locked file keeps
    // its content.
    const int fd = ::open(Local("locked").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    auto peer = Start({Command(), Answer("200 ok")});
    client->HostFileName = "f";
    client->LocalFileName = Local("locked");
    EXPECT_FALSE(client->Get());
    EXPECT_EQ(ReadLocal("locked"), "keep me");
    ::close(fd);
}

TEST_F(FtpTransferTest, DirWithoutNameListsIntoTheLocalFile) {
    const std::string listing =
        "-rw-r--r-- 1 u g 120 Jan 10 12:34 report.txt\r\ndrwxr-xr-x 2 u g 4096 Jan 1 2020 sub\r\n";
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("150 list"), ConnectData(),
                       SendData(listing), CloseData(), Answer("226 ok")});
    // With no HostFileName the command is a bare LIST; the listing is saved byte for byte, CRLFs
    // included, and the completion names ftpRqDir.
    client->LocalFileName = Local("ftpdir.txt");
    EXPECT_TRUE(client->Dir());
    ExpectCommands(*peer, {"PORT *", "LIST"});
    EXPECT_EQ(ReadLocal("ftpdir.txt"), listing);
    Pump();
    EXPECT_EQ(done.back().rq, TFtpRequest::ftpRqDir);
}

TEST_F(FtpTransferTest, ListingToOnDisplayFileKeepsLinesWhole) {
    std::string listing;
    std::vector<std::string> expected;
    for (int i = 0; i < 400; ++i) {
        expected.push_back("line " + std::to_string(i) + " " + std::string(i % 50, 'x'));
        // Every third line ends with a bare LF and the rest with CRLF, and lengths vary;
        // OnDisplayFile must get each line whole and without its line end, even when lines are
        // split across reads.
        listing += expected.back() + (i % 3 == 0 ? "\n" : "\r\n");
    }
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("150 list"), ConnectData(),
                       SendData(listing), CloseData(), Answer("226 ok")});
    std::vector<std::string> lines;
    client->OnDisplayFile = [&](TCustomFtpCli&, std::string& line) { lines.push_back(line); };
    // With DisplayFileFlag set and no LocalFileName, the listing lines go to OnDisplayFile;
    // HostFileName is added to NLST as its argument.
    client->DisplayFileFlag = true;
    client->LocalFileName.clear();
    client->HostFileName = "-l";
    EXPECT_TRUE(client->NameList());
    ExpectCommands(*peer, {"PORT *", "NLST -l"});
    EXPECT_EQ(lines, expected);
}

TEST_F(FtpTransferTest, ControlConnectionLostBeforeTheFinalReplyFailsTheTransfer) {
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("150 go"), ConnectData(),
                       SendData("part"), CloseData(), Pause(100), Hangup()});
    client->HostFileName = "f";
    client->LocalFileName = Local("f");
    EXPECT_FALSE(client->Get());
    EXPECT_EQ(client->ErrorMessage(), "426 Connection closed");
    EXPECT_FALSE(client->Connected());
}

TEST_F(FtpTransferTest, SilentDataConnectionTimesOut) {
    // 150 arrives but the peer never connects to the listener, so the timeout fails the Get with
    // 426 and drops the connection.
    auto peer = Start({Command(), Answer("200 ok"), Command(), Answer("150 go")});
    client->SetTimeout(1);
    client->HostFileName = "f";
    client->LocalFileName = Local("f");
    EXPECT_FALSE(client->Get());
    EXPECT_EQ(client->ErrorMessage(), "426 Timeout");
    EXPECT_EQ(client->StatusCode(), 426);
    EXPECT_FALSE(client->Connected());
}

TEST_F(FtpTransferTest, PassiveGetAndPut) {
    client->SetConnectionType(TFtpConnectionType::ftpSocks5);  // passive mode; no SOCKS server is set
    WriteLocal("up", Pattern(0, 5000));
    // In passive mode the peer answers PASV and the client connects to it before RETR and before
    // STOR; no PORT is sent.
    auto peer = Start({Command(), Passive(), Command(), AcceptData(), Answer("150 go"),
                       SendData("passive data"), CloseData(), Answer("226 ok"), Command(), Passive(),
                       AcceptData(), Command(), Answer("150 go"), ReceiveData(), Answer("226 stored")});
    client->HostFileName = "f";
    client->LocalFileName = Local("down");
    EXPECT_TRUE(client->Get()) << client->ErrorMessage();
    EXPECT_EQ(ReadLocal("down"), "passive data");
    client->LocalFileName = Local("up");
    EXPECT_TRUE(client->Put()) << client->ErrorMessage();
    EXPECT_EQ(peer->Received(), Pattern(0, 5000));
    ExpectCommands(*peer, {"PASV", "RETR f", "PASV", "STOR f"});
}

TEST_F(FtpTransferTest, MalformedPasvReplyFailsTheTransfer) {
    client->SetConnectionType(TFtpConnectionType::ftpSocks5);
    // The port fields in the PASV reply are not numbers, so the Get fails with status 550 and the
    // reply is quoted in the message.
    auto peer = Start({Command(), Answer("227 Entering Passive Mode (127,0,0,1,x,y)")});
    client->HostFileName = "f";
    client->LocalFileName = Local("f");
    EXPECT_FALSE(client->Get());
    EXPECT_EQ(client->StatusCode(), 550);
    EXPECT_EQ(client->ErrorMessage(),
              "550 FtpException: Invalid PASV reply: 227 Entering Passive Mode (127,0,0,1,x,y)");
}

}  // namespace
}  // namespace brastovel::net
