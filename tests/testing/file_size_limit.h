#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quillmarsh::test {

// Runs body in a child process (a fork) in which no file may grow beyond limit bytes, as on
// a disk that fills up there: a write across the limit is cut short at it, and the next one
// fails with EFBIG ("File too large"). SIGXFSZ, which would end the child, is ignored. The
// console's output goes to /dev/null in the child, since a captured trace would meet the
// limit too. Returns what body returned; throws std::runtime_error when the child ends
// otherwise, a failure escaping body included.
std::string underFileSizeLimit(std::uintmax_t limit, const std::function<std::string()>& body);

}  // namespace quillmarsh::test
