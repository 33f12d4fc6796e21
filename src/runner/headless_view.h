#pragma once
// The view of a run without a display. When standard output is a terminal it echoes every message
// there as its journal line in UTF-8; under cron or a timer it shows nothing.

#include <ostream>

#include "runner/run_view.h"

namespace brastovel::runner {

class HeadlessView : public RunView {
public:
    // echo: where messages are printed, or nullptr to print nothing.
    explicit HeadlessView(std::ostream* echo) : m_echo(echo) {}

    void ShowMessage(std::string_view dateTime, std::string_view message) override;
    void ShowStatus(std::string_view) override {}
    void ShowProgress(int) override {}

private:
    std::ostream* m_echo;
};

}  // namespace brastovel::runner
