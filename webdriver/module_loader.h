#pragma once

#include <filesystem>

#include "webdriver/curl/http_module.h"

namespace quillmarsh::webdriver {

// The HTTP module the client sends its requests through, loaded on first use.
// Throws Error of kind Transport when it cannot be had.
const httpmodule::Api& httpModule();

#ifndef _WIN32
// Where httpModule() looks for it: beside the program's own executable.
std::filesystem::path httpModulePath();

// Loads the module at `path` once and keeps it for the rest of the run. Throws
// Error of kind Transport that names the path and why it is of no use.
const httpmodule::Api& loadHttpModule(const std::filesystem::path& path);
#endif

}  // namespace quillmarsh::webdriver
