#pragma once

// The window comes as a module that the program's executable loads at run time: the
// executable links no Qt, so the parent that stays behind to supervise forks from a small
// process, and the window's process loads Qt once, as a plain Qt program does. (A fork of a
// process that has Qt loaded costs the child a fault for every page of it touched again.)

#include <filesystem>

namespace quillmarsh::app {

// The module's one export: runs the window until it is closed, as run() does.
inline constexpr const char* kWindowEntryPoint = "quillmarsh_window_v1";
using WindowEntry = int (*)();

// The module beside the program's executable, else where the build put it; when it is in
// neither, the one beside the executable.
std::filesystem::path windowModulePath(const char* fileName, const char* buildDir);

// Loads the module for good. Throws std::runtime_error naming the module and why it is of
// no use.
WindowEntry loadWindowModule(const std::filesystem::path& module);

// Loads the module and runs its window. When it cannot be loaded, one error line that
// names it, and failure.
int runWindowModule(const std::filesystem::path& module);

}  // namespace quillmarsh::app
