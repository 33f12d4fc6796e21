/*
 * Prints each message as its date-time, a blank and the text, all converted from Windows-1251 to
 * UTF-8.
 */
#include "runner/headless_view.h"

#include "platform/codepage.h"

namespace brastovel::runner {

void HeadlessView::ShowMessage(std::string_view dateTime, std::string_view message) {
    // endl flushes each line, so the terminal shows it at once.
    if (m_echo == nullptr) return;
    *m_echo << platform::Utf8FromCp1251(dateTime) << ' ' << platform::Utf8FromCp1251(message) << std::endl;
}

}  // namespace brastovel::runner
