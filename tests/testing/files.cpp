/*
 * Small helpers for tests that read and write whole files and cut text into lines.
 */
#include "testing/files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillmarsh::test {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then is still seen by the check
    // below.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<std::string> splitLines(std::string_view text, std::string_view lineEnd) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find(lineEnd);
        // Without a line end, end is npos and substr takes the rest. "a\n\nb" gives a, an empty
        // line and b; "a\n" gives only a.
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + lineEnd.size());
    }
    return lines;
}

}  // namespace quillmarsh::test
