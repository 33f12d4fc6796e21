#pragma once
// The journal file "log.txt": opened for appending at the start of a run and held open until its
// end; one CR LF terminated Windows-1251 line per message.

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace brastovel::runner {

class Journal {
public:
    // Opens fileName (relative names from the current directory) for appending, creating it when
    // missing. Throws std::runtime_error "Cannot open file <name>" when that is refused.
    explicit Journal(std::string_view fileName);

    // Appends line + CR LF, unbuffered: the line has reached the file (or was refused) when the
    // call returns. Throws std::runtime_error "Cannot write to file <name>" when the system refuses.
    void WriteLine(std::string_view line);

private:
    std::string m_fileName;
    platform::UniqueFd m_fd;
};

}  // namespace brastovel::runner
