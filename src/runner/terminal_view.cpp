/*
 * Prints each message through a HeadlessView on the same stream and keeps at most one live
 * progress line, rewritten in place with a carriage return and an erase-to-end escape. m_drawn
 * tracks whether that line is on screen, so a message erases it first and redraws it while a
 * transfer is on. ShowTransferred redraws only when kRedrawInterval has passed on the injected
 * clock.
 */
#include "runner/terminal_view.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/codepage.h"

namespace brastovel::runner {
namespace {

constexpr std::size_t kBarWidth = 20;
constexpr std::size_t kShortestName = 10;
constexpr std::string_view kCut = "...";

std::string Printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

std::string Bytes(std::int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    constexpr std::array<const char*, 5> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Divides until below 1024 or at PiB: 1536 bytes gives "1.5 KiB", 3221225472 gives "3.0 GiB".
    for (; value >= 1024 && unit + 1 < kUnits.size(); ++unit) value /= 1024;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace

TerminalView::TerminalView(std::ostream& out, int columns, Clock clock)
    : m_out(out), m_echo(&out), m_columns(columns), m_clock(std::move(clock)) {}

int TerminalView::ColumnsOf(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
    return size.ws_col;
}

void TerminalView::ShowMessage(std::string_view dateTime, std::string_view message) {
    Erase();
    m_echo.ShowMessage(dateTime, Printable(message));
    if (m_transferring) Draw();
}

void TerminalView::BeginTransfer(std::string_view name, std::int64_t total) {
    Erase();
    m_transferring = true;
    m_name = Printable(name);
    m_total = total;
    m_bytes = 0;
    m_startTick = m_clock();
    Draw();
}

void TerminalView::ShowTransferred(std::int64_t bytes) {
    if (!m_transferring) return;  // the listing has no bar
    m_bytes = bytes;
    // Blocks arriving faster than the interval only update m_bytes; the next due call draws the
    // latest count.
    if (m_clock() - m_drawTick >= kRedrawInterval) Draw();
}

void TerminalView::EndTransfer() {
    if (!m_transferring) return;
    m_transferring = false;
    if (m_bytes == 0) return Erase();
    Draw();
    // The final bar stays as its own line; with m_drawn cleared, the next Erase leaves it alone.
    m_out << std::endl;
    m_drawn = false;
}

// "<name> [#####-----] 45%  460.8 MiB / 1.0 GiB  350.2 MiB/s", narrower than the terminal; the bar
// is left out when the size is unknown or the terminal is too narrow.
std::string TerminalView::BarLine() const {
    const std::int64_t elapsed = m_clock() - m_startTick;
    std::string stats = Bytes(m_bytes);
    std::string bar;
    if (m_total > 0) {
        // 460 of 1000 bytes gives 46%, and 46 * 20 / 100 = 9 '#' followed by 11 '-'.
        const std::int64_t percent = std::clamp<std::int64_t>(m_bytes * 100 / m_total, 0, 100);
        const std::size_t filled = static_cast<std::size_t>(percent) * kBarWidth / 100;
        bar = " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
        stats = std::to_string(percent) + "%  " + stats + " / " + Bytes(m_total);
    }
    stats = "  " + stats;
    // Milliseconds to bytes per second: 5000 bytes in 2000 ms gives 2500, shown as "2.4 KiB/s"; no
    // rate while elapsed is 0.
    if (elapsed > 0) stats += "  " + Bytes(m_bytes * 1000 / elapsed) + "/s";

    // One column less than the terminal; zero or negative columns give width 0.
    const std::size_t width = static_cast<std::size_t>(std::max(m_columns - 1, 0));
    // The bar is dropped when the stats plus kShortestName characters of name would not fit beside
    // it.
    if (kShortestName + bar.size() + stats.size() > width) bar.clear();
    const std::size_t room = width > bar.size() + stats.size() ? width - bar.size() - stats.size() : 0;
    std::string name = m_name;
    // The name gets what is left: room 8 and a 12-character name give its first 5 characters plus
    // "..."; with room 3 or less it is cut without the marker.
    if (name.size() > room)
        name = room > kCut.size() ? name.substr(0, room - kCut.size()) + std::string(kCut)
                                  : name.substr(0, room);
    // Cutting counts Windows-1251 bytes, one per character, before the name is converted; bar and
    // stats are ASCII.
    return platform::Utf8FromCp1251(name) + bar + stats;
}

void TerminalView::Draw() {
    m_out << '\r' << BarLine() << "\033[K" << std::flush;
    m_drawn = true;
    // Taken after every draw, so the interval counts from the last draw whatever caused it.
    m_drawTick = m_clock();
}

void TerminalView::Erase() {
    if (!m_drawn) return;
    m_out << "\r\033[K" << std::flush;
    m_drawn = false;
}

}  // namespace brastovel::runner
