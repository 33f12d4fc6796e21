#pragma once
// The view of a run whose standard output is a terminal: every message is printed as its journal
// line in UTF-8 (as HeadlessView prints it), and the file being moved gets a progress bar on the
// terminal's last line: its name, a bar, the percentage, the bytes moved of its size and the rate.
//
// The bar is redrawn at most every kRedrawInterval milliseconds, erased before a message is printed
// and drawn again after it. When a transfer ends, its final state stays as a line of its own if
// anything was moved; otherwise the bar is erased. Control characters of messages and names (they
// may come from a server) are shown as "?", so that they cannot drive the terminal. The journal is
// not touched by any of this.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "runner/headless_view.h"
#include "runner/run_view.h"

namespace brastovel::runner {

class TerminalView : public RunView {
public:
    static constexpr std::int64_t kRedrawInterval = 100;
    static constexpr int kDefaultColumns = 80;

    // Milliseconds of a monotonic clock.
    using Clock = std::function<std::int64_t()>;

    // columns: the terminal's width; the bar line stays narrower.
    TerminalView(std::ostream& out, int columns, Clock clock);

    // The width of the terminal on fd, or kDefaultColumns when it cannot be told.
    static int ColumnsOf(int fd);

    void ShowMessage(std::string_view dateTime, std::string_view message) override;
    void ShowStatus(std::string_view) override {}
    void ShowProgress(int) override {}
    void BeginTransfer(std::string_view name, std::int64_t total) override;
    void ShowTransferred(std::int64_t bytes) override;
    void EndTransfer() override;

private:
    std::string BarLine() const;
    void Draw();
    void Erase();

    std::ostream& m_out;
    HeadlessView m_echo;
    int m_columns;
    Clock m_clock;

    bool m_transferring = false;
    bool m_drawn = false;
    std::string m_name;  // Windows-1251
    std::int64_t m_total = 0;
    std::int64_t m_bytes = 0;
    std::int64_t m_startTick = 0;
    std::int64_t m_drawTick = 0;
};

}  // namespace brastovel::runner
