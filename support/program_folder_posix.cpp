/*
 * Resolves the /proc/self/exe link and drops the file name; a link that cannot be read gives an
 * empty path.
 */
#include <system_error>

#include "support/program_folder.h"

namespace quillmarsh::support {

std::filesystem::path programFolder() {
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return self.empty() ? self : self.parent_path();
}

}  // namespace quillmarsh::support
