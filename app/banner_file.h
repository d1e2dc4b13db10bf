#pragma once

#include <string>

namespace quillmarsh::app {

// Opens the banner file for reading as open() does (a descriptor, or -1 with errno set),
// without ever waiting: a named pipe with no writer does not hold up the start.
int openBannerFile(const std::string& path);

}  // namespace quillmarsh::app
