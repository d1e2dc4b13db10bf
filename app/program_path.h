#pragma once

// Where the running program's executable is, for the modules that live beside it.

#include <filesystem>
#include <optional>

namespace quillmarsh::app {

// The executable's own path; empty when it cannot be told.
std::filesystem::path programPath();

// The file `name` in the executable's folder, when it is there.
std::optional<std::filesystem::path> besideProgram(const std::filesystem::path& name);

}  // namespace quillmarsh::app
