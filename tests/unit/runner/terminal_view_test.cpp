/*
 * Checks the text TerminalView writes: dated messages, and a one-line transfer bar redrawn in
 * place by carriage return and erase-to-end-of-line, together with the rules for when the bar is
 * drawn, kept or erased. A fake clock in the fixture drives the rate and the redraw spacing, and
 * Output hands back and clears what was written.
 */
#include "runner/terminal_view.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/codepage.h"

namespace brastovel::runner {
namespace {

using platform::operator""_cp1251;

// Carriage return, then erase to end of line: how the bar is removed before other text.
constexpr std::string_view kErase = "\r\033[K";

class TerminalViewTest : public ::testing::Test {
protected:
    // What was written since the last call.
    std::string Output() {
        std::string text = out.str();
        out.str("");
        return text;
    }
    // The bar as last drawn: the text between the last "\r" and the last erase-to-end-of-line.
    static std::string Bar(const std::string& output) {
        const std::size_t end = output.rfind("\033[K");
        const std::size_t start = output.rfind('\r', end);
        // The bar text sits between the CR that starts a redraw and the erase that follows it.
        return output.substr(start + 1, end - start - 1);
    }

    std::ostringstream out;
    std::int64_t now = 1000;
    TerminalView view{out, 80, [this] { return now; }};
};

TEST_F(TerminalViewTest, BarShowsNamePercentBytesAndRate) {
    view.BeginTransfer("report.bin", 4 << 20);
    EXPECT_EQ(Bar(Output()), "report.bin [--------------------]  0%  0 B / 4.0 MiB");
    // 1 MiB of 4 MiB after 1000 clock units gives 25%, five of twenty '#' marks and 1.0 MiB/s, so
    // the clock counts milliseconds.
    now += 1000;
    view.ShowTransferred(1 << 20);
    EXPECT_EQ(Bar(Output()), "report.bin [#####---------------]  25%  1.0 MiB / 4.0 MiB  1.0 MiB/s");
}

TEST_F(TerminalViewTest, RedrawsAreSpacedOut) {
    view.BeginTransfer("a.bin", 1000);
    Output();
    // One unit short of kRedrawInterval since the last draw, the update is dropped; one unit later
    // it is drawn.
    now += TerminalView::kRedrawInterval - 1;
    view.ShowTransferred(10);
    EXPECT_EQ(Output(), "");
    now += 1;
    view.ShowTransferred(20);
    EXPECT_NE(Bar(Output()).find("20 B / 1000 B"), std::string::npos);
}

TEST_F(TerminalViewTest, MessagesGoAboveTheBar) {
    view.ShowMessage("01.02.2024 3:04:05", "before"_cp1251);
    EXPECT_EQ(Output(), "01.02.2024 3:04:05 before\n");  // no bar yet: nothing to erase

    view.BeginTransfer("a.bin", 100);
    Output();
    view.ShowMessage("01.02.2024 3:04:05", "150 Opening"_cp1251);
    const std::string output = Output();
    EXPECT_TRUE(output.starts_with(std::string(kErase) + "01.02.2024 3:04:05 150 Opening\n")) << output;
    EXPECT_NE(Bar(output).find("a.bin ["), std::string::npos);  // drawn again below the message
}

TEST_F(TerminalViewTest, FinishedTransferStaysAsALineAndAFailedOneIsErased) {
    view.BeginTransfer("a.bin", 100);
    // 100 B in 500 ms gives the 200 B/s checked below.
    now += 500;
    view.ShowTransferred(100);
    Output();
    view.EndTransfer();
    std::string output = Output();
    EXPECT_TRUE(output.ends_with("\033[K\n")) << output;
    EXPECT_NE(Bar(output).find("100%  100 B / 100 B  200 B/s"), std::string::npos) << output;

    view.BeginTransfer("b.bin", 100);
    Output();
    // A transfer ended short of its size is only erased, and the next message then needs no erase.
    view.EndTransfer();
    EXPECT_EQ(Output(), kErase);
    view.ShowMessage("d t", "after"_cp1251);
    EXPECT_EQ(Output(), "d t after\n");
}

TEST_F(TerminalViewTest, ProgressOutsideATransferDrawsNothing) {
    view.ShowTransferred(4096);  // the listing
    view.ShowProgress(50);
    view.ShowStatus("Получение файла(ов) по FTP"_cp1251);
    EXPECT_EQ(Output(), "");
}

TEST_F(TerminalViewTest, UnknownSizeAndNarrowTerminals) {
    view.BeginTransfer("a.bin", 0);
    EXPECT_EQ(Bar(Output()), "a.bin  0 B");

    TerminalView narrow(out, 30, [this] { return now; });
    narrow.BeginTransfer("a-rather-long-file-name.bin", 2048);
    const std::string bar = Bar(Output());
    // In 30 columns the line takes 29 characters: the name is cut to seven characters plus "..."
    // and the bracketed bar is dropped.
    EXPECT_EQ(bar, "a-rathe...  0%  0 B / 2.0 KiB");  // no room for the bar itself
    EXPECT_EQ(bar.size(), 29u);
}

TEST_F(TerminalViewTest, ControlCharactersCannotDriveTheTerminal) {
    view.ShowMessage("d t", "550 \x1b[2Jgone\r");
    // ESC and CR each become '?', so server text cannot move the cursor or clear the screen.
    EXPECT_EQ(Output(), "d t 550 ?[2Jgone?\n");
    view.BeginTransfer("bell\a.bin", 0);
    EXPECT_EQ(Bar(Output()), "bell?.bin  0 B");
}

TEST_F(TerminalViewTest, NamesAndMessagesAreShownInUtf8) {
    view.ShowMessage("d t", "Получение файла"_cp1251);
    EXPECT_EQ(Output(), "d t Получение файла\n");
    view.BeginTransfer("отчёт.txt"_cp1251, 0);
    EXPECT_EQ(Bar(Output()), "отчёт.txt  0 B");
}

}  // namespace
}  // namespace brastovel::runner
