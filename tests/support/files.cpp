/*
 * Reads and writes whole files as raw bytes in binary mode, so no newline translation happens;
 * failures give an empty read or no write.
 */
#include "support/files.h"

#include <fstream>
#include <sstream>

namespace brastovel::testing {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace brastovel::testing
