#include <unistd.h>

#include <cerrno>

#include "support/console_platform.h"

namespace quillmarsh::support::detail {

void prepareConsole() noexcept {}

std::error_code writeAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno, std::generic_category()};
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace quillmarsh::support::detail
