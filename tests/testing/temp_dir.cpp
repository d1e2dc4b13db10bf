#include "testing/temp_dir.h"

#include <random>
#include <string>
#include <system_error>

namespace quillmarsh::test {

TempDir::TempDir() {
    // create_directory makes the folder or finds it there, in one step, so two tests never
    // share one.
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("quillmarsh-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "no free temporary folder name under " + base.string());
}

TempDir::~TempDir() {
    // A test may have taken the permissions away to make something fail.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace quillmarsh::test
