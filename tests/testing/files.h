#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::test {

// The whole file, byte for byte; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Creates or replaces the file with exactly these bytes; throws when it cannot.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// The lines of a text, without their line end; a last line without one counts too.
std::vector<std::string> splitLines(std::string_view text, std::string_view lineEnd = "\n");

}  // namespace quillmarsh::test
