#pragma once

#include <filesystem>

namespace quillmarsh::support {

// The folder of the running program's executable, where what ships with it is found (the
// window program, a driver put beside it); empty when it cannot be told.
std::filesystem::path programFolder();

}  // namespace quillmarsh::support
