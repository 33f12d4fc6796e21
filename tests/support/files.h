#pragma once
// Whole files as bytes, for tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace brastovel::testing {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file's content with bytes, creating the file when it is missing.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace brastovel::testing
