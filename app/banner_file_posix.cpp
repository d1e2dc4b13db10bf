#include <fcntl.h>

#include "app/banner_file.h"

namespace quillmarsh::app {

int openBannerFile(const std::string& path) {
    // Non-blocking: opening a pipe for reading would otherwise wait for a writer.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

}  // namespace quillmarsh::app
