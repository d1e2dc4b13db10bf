#pragma once

// The window as a program of its own, which the program's supervising parent starts: an
// exec leaves nothing of the parent in it, so the parent stays small and the window's
// process loads Qt once, as any Qt program does.

#include <filesystem>

namespace quillmarsh::app {

inline constexpr const char* kWindowProgramName = "quillmarsh-window";

// Where the window's program lives, relative to the program's own folder as the build and an
// installation lay them out: bin/quillmarsh and libexec/quillmarsh/quillmarsh-window. Empty
// when the program's folder cannot be told.
std::filesystem::path windowProgramPath();

// Replaces this process with the window's program. Returns only when it could not be
// started, after one error line that names it: then a failure status.
int execWindowProgram(const std::filesystem::path& program);

}  // namespace quillmarsh::app
