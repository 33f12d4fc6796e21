/*
 * Tests TWSocket's line mode over loopback connections driven by the LoopTest event loop. With
 * line mode on, the socket holds incoming bytes until a line end arrives, then raises
 * OnDataAvailable and offers that line to Receive calls. RcvdCount reaches 0 once the line has
 * been read in full. The fixture's Open sets up a client that glues partial reads back into whole
 * lines. The tests cover stream splits, other line ends, the length limit, turning line mode off,
 * and line editing with echo.
 */
#include <string>
#include <vector>

#include "net/wsocket.h"
#include "wsocket_test_support.h"

namespace brastovel::net {
namespace {

using testing::Collect;
using testing::Listener;
using testing::LoopTest;

class LineModeTest : public LoopTest {
protected:
    // Connects a line-mode client to the listener; the client records each line it is offered.
    void Open(std::size_t readSize = 4096) {
        client.SetLineMode(true);
        // Each call reads at most readSize bytes. When RcvdCount is 0 after a read, the current
        // line is used up and the next piece starts a new entry.
        client.OnDataAvailable = [this, readSize](TCustomWSocket& sender, int) {
            std::string piece(readSize, '\0');
            const std::int64_t count = sender.Receive(piece);
            if (count <= 0) return;
            piece.resize(static_cast<std::size_t>(count));
            // m_lineComplete starts true, so the first piece opens the first entry.
            if (m_lineComplete) lines.emplace_back();
            lines.back() += piece;
            m_lineComplete = sender.RcvdCount() == 0;
        };
        client.OnSessionClosed = [this](TCustomWSocket&, int) { closed = true; };
        client.SetAddr("127.0.0.1");
        client.SetPort(listener.PortText());
        client.Connect();
        ASSERT_TRUE(PumpUntil([&] { return listener.server.State() == TSocketState::wsConnected; }));
    }

    Listener listener;
    TWSocket client;
    std::vector<std::string> lines;
    bool closed = false;

private:
    bool m_lineComplete = true;
};

// split runs from 1 to size - 1, so both pieces are non-empty. Settle between the two sends lets
// the first piece arrive on its own. Delivered lines keep their "\r\n", and the unterminated "ef"
// is still delivered once the server closes.
TEST_F(LineModeTest, LinesSurviveEverySplitOfTheStream) {
    const std::string text = "ab\r\ncd\r\n\r\nef";
    const std::vector<std::string> expected = {"ab\r\n", "cd\r\n", "\r\n", "ef"};
    for (std::size_t split = 1; split < text.size(); ++split) {
        SCOPED_TRACE(split);
        Listener server;
        TWSocket lineClient;
        std::vector<std::string> got;
        lineClient.SetLineMode(true);
        lineClient.OnDataAvailable = [&](TCustomWSocket& sender, int) { got.push_back(sender.ReceiveStr()); };
        bool done = false;
        lineClient.OnSessionClosed = [&](TCustomWSocket&, int) { done = true; };
        lineClient.SetAddr("127.0.0.1");
        lineClient.SetPort(server.PortText());
        lineClient.Connect();
        ASSERT_TRUE(PumpUntil([&] { return server.server.State() == TSocketState::wsConnected; }));
        server.server.SendStr(text.substr(0, split));
        // Without this pause, both sends could arrive together and the split would not be tested.
        Settle();
        server.server.SendStr(text.substr(split));
        server.server.Close();
        ASSERT_TRUE(PumpUntil([&] { return done; }));
        EXPECT_EQ(got, expected);
    }
}

// A 3-byte read size forces "hello world\r\n" (13 bytes) through five reads. ReadCount counts
// every byte received, 13 + 5 = 18.
TEST_F(LineModeTest, ALineIsOfferedUntilItIsReadCompletely) {
    Open(3);
    listener.server.SendStr("hello world\r\nbye\r\n");
    ASSERT_TRUE(PumpUntil([&] { return lines.size() == 2 && lines[1] == "bye\r\n"; }));
    EXPECT_EQ(lines[0], "hello world\r\n");
    EXPECT_EQ(client.ReadCount(), 18);
}

TEST_F(LineModeTest, OtherLineEndsWork) {
    // Set before Open, because line-mode settings belong to the client before it connects.
    client.SetLineEnd("\n");
    Open();
    listener.server.SendStr("one\ntwo\n");
    ASSERT_TRUE(PumpUntil([&] { return lines.size() == 2; }));
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n"}));
}

// With a limit of 10, 16 bytes without a line end raise OnLineLimitExceeded with length 16 and
// clearData already true. The default discards them, so only "ok\r\n" is delivered. The second
// handler sets clearData to false, so the same 16 bytes are kept and join the later "\r\n" into
// one line.
TEST_F(LineModeTest, TooLongALineIsDiscardedUnlessTheHandlerKeepsIt) {
    client.SetLineLimit(10);
    std::vector<std::int64_t> exceeded;
    client.OnLineLimitExceeded = [&](TCustomWSocket&, std::int64_t length, bool& clearData) {
        EXPECT_TRUE(clearData);
        exceeded.push_back(length);
    };
    Open();
    listener.server.SendStr("0123456789ABCDEF");
    ASSERT_TRUE(PumpUntil([&] { return !exceeded.empty(); }));
    EXPECT_EQ(exceeded[0], 16);
    listener.server.SendStr("ok\r\n");
    ASSERT_TRUE(PumpUntil([&] { return !lines.empty(); }));
    EXPECT_EQ(lines, (std::vector<std::string>{"ok\r\n"}));

    client.OnLineLimitExceeded = [&](TCustomWSocket&, std::int64_t, bool& clearData) { clearData = false; };
    listener.server.SendStr("0123456789ABCDEF");
    Settle();
    listener.server.SendStr("\r\n");
    ASSERT_TRUE(PumpUntil([&] { return lines.size() == 2; }));
    EXPECT_EQ(lines[1], "0123456789ABCDEF\r\n");
}

// "partial" has no line end, so line mode holds it back. Turning line mode off hands the held
// bytes to the handler as they are.
TEST_F(LineModeTest, SwitchingLineModeOffRedeliversBufferedBytes) {
    Open();
    listener.server.SendStr("partial");
    Settle();
    EXPECT_TRUE(lines.empty());
    client.SetLineMode(false);
    ASSERT_TRUE(PumpUntil([&] { return !lines.empty(); }));
    EXPECT_EQ(lines[0], "partial");
}

// The backspace removes 'b'. The tab after "ac" becomes six spaces, up to column 8. The echo sends
// the typed bytes with the backspace as "\b \b" and the tab already expanded.
TEST_F(LineModeTest, LineEditAppliesBackspaceAndTabsAndEchoes) {
    client.SetLineEdit(true);
    client.SetLineEcho(true);
    std::string echoed;
    listener.server.OnDataAvailable = Collect(echoed);
    Open();
    listener.server.SendStr("ab\bc\td\r\n");
    ASSERT_TRUE(PumpUntil([&] { return !lines.empty(); }));
    EXPECT_EQ(lines[0], "ac      d\r\n");
    // The full echo is 15 bytes, so waiting for at least 14 still ends up comparing the whole
    // text.
    ASSERT_TRUE(PumpUntil([&] { return echoed.size() >= 14; }));
    EXPECT_EQ(echoed, "ab\b \bc      d\r\n");
}

}  // namespace
}  // namespace brastovel::net
