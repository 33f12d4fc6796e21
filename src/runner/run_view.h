#pragma once
// What the runner shows while it works: every message (the window's text area and the tray hint),
// the status text naming the current kind of work, and the transfer progress. The run talks to
// one RunView; the headless form is used without a display, other forms (tray window, terminal
// progress bar) plug in here.

#include <cstdint>
#include <string_view>

namespace brastovel::runner {

class RunView {
public:
    virtual ~RunView() = default;

    // One message of WriteLog, with the local date and time as the journal writes it.
    virtual void ShowMessage(std::string_view dateTime, std::string_view message) = 0;
    // "Посылка файла(ов) по FTP" and the like; set at the start of a kind of work, never cleared.
    virtual void ShowStatus(std::string_view status) = 0;
    // Transfer progress, 0 to 100; kept between transfers.
    virtual void ShowProgress(int percent) = 0;

    // The file being moved, for forms that show more than the percentage: a transfer of the named
    // file (as the journal names it; total 0 when the size is unknown) begins, has moved bytes so
    // far (called for every block: forms that draw pace themselves), and ends.
    virtual void BeginTransfer(std::string_view /*name*/, std::int64_t /*total*/) {}
    virtual void ShowTransferred(std::int64_t /*bytes*/) {}
    virtual void EndTransfer() {}
};

}  // namespace brastovel::runner
