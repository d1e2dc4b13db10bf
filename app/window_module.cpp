/*
 * Finds the shared library that holds the window, loads it and calls its entry point.
 * runWindowModule turns a failed load into one error line and a failure status; after a good load,
 * the window's own return value is the result.
 */
#include "app/window_module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/program_path.h"
#include "support/console.h"

namespace quillmarsh::app {

std::filesystem::path windowModulePath(const char* fileName, const char* buildDir) {
    if (std::optional<std::filesystem::path> beside = besideProgram(fileName)) return *beside;
    std::filesystem::path built = std::filesystem::path(buildDir) / fileName;
    // With an error code, exists() does not throw: a build path that cannot be examined counts as
    // absent.
    std::error_code ignored;
    // An empty program path leaves no folder to fall back on, so the build's path is returned even
    // when nothing is there.
    const std::filesystem::path program = programPath();
    // Where neither is, the error names the place a packaged program keeps it.
    if (program.empty() || std::filesystem::exists(built, ignored)) return built;
    return program.parent_path() / fileName;
}

WindowEntry loadWindowModule(const std::filesystem::path& module) {
    const std::string name = module.string();
    // Never closed: the window's process ends inside it.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::string why = dlerror();
        // dlerror() leads with the path, which the message already names.
        if (why.rfind(name + ": ", 0) == 0) why.erase(0, name.size() + 2);
        throw std::runtime_error("cannot load the window module " + name + ": " + why);
    }
    const auto entry = reinterpret_cast<WindowEntry>(dlsym(library, kWindowEntryPoint));
    if (entry == nullptr) {
        dlclose(library);
        throw std::runtime_error("cannot load the window module " + name + ": it has no " +
                                 kWindowEntryPoint);
    }
    return entry;
}

int runWindowModule(const std::filesystem::path& module) {
    WindowEntry window = nullptr;
    try {
        window = loadWindowModule(module);
    } catch (const std::runtime_error& e) {
        support::printErrorLine(std::string("quillmarsh: ") + e.what());
        return EXIT_FAILURE;
    }
    // Outside the try, so that an exception from the window itself is not reported as a failed
    // load.
    return window();
}

}  // namespace quillmarsh::app
