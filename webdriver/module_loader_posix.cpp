/*
 * Finds the HTTP module beside the running executable, loads it with dlopen and hands out its
 * function table. httpModule builds the path through httpModulePath and passes it to
 * loadHttpModule, which checks the module's version and remembers it by path under a mutex.
 * Failures to find or load it become Transport errors through cannotLoad.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "webdriver/error.h"
#include "webdriver/module_loader.h"

namespace quillmarsh::webdriver {

namespace {

Error cannotLoad(const std::filesystem::path& path, const std::string& why) {
    Error::Details details;
    details.transport = Error::Transport::Other;
    return Error(Error::Kind::Transport,
                 "cannot load the HTTP module " + path.string() + ": " + why, details);
}

// dlerror() leads with the path, which the description already names.
std::string withoutPath(const char* text, const std::filesystem::path& path) {
    // For the path /opt/m.so, "/opt/m.so: file not found" becomes "file not found"; text without
    // that lead is kept whole.
    std::string why = text != nullptr ? text : "unknown reason";
    const std::string lead = path.string() + ": ";
    if (why.rfind(lead, 0) == 0) why.erase(0, lead.size());
    return why;
}

}  // namespace

std::filesystem::path httpModulePath() {
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
    // readlink cuts a long target without saying so, so a result that fills the buffer counts as
    // too long. It also writes no terminator, hence the resize to the returned length below.
    if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) {
        const std::string why = length <= 0 ? std::strerror(errno) : "the path is too long";
        throw cannotLoad(QUILLMARSH_HTTP_MODULE_FILE,
                         "the program's own folder is unknown (/proc/self/exe: " + why + ")");
    }
    self.resize(static_cast<std::size_t>(length));
    return std::filesystem::path(self).parent_path() / QUILLMARSH_HTTP_MODULE_FILE;
}

const httpmodule::Api& loadHttpModule(const std::filesystem::path& path) {
    // Never destroyed: the registry still sends Delete Session during static destruction.
    static auto* const mutex = new std::mutex;
    static auto* const loaded = new std::map<std::filesystem::path, const httpmodule::Api*>;
    // Held through the whole load, so threads asking at the same time wait and then find the one
    // entry.
    std::lock_guard lock(*mutex);
    if (auto it = loaded->find(path); it != loaded->end()) return *it->second;

    // Never closed: connections and their threads may be in it until the very end.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw cannotLoad(path, withoutPath(dlerror(), path));
    using Entry = const httpmodule::Api* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(library, httpmodule::kEntryPoint));
    if (entry == nullptr) {
        dlclose(library);
        throw cannotLoad(path, std::string("it has no entry point ") + httpmodule::kEntryPoint);
    }
    const httpmodule::Api* api = entry();
    // The version is checked before the table is given to anyone, as a differing layout could not
    // be called correctly.
    if (api == nullptr || api->version != httpmodule::kVersion) {
        const std::string version = api == nullptr ? "none" : std::to_string(api->version);
        dlclose(library);
        throw cannotLoad(path, "it is of version " + version + ", the program needs version " +
                                   std::to_string(httpmodule::kVersion));
    }
    // Only a module that passed every check is remembered, so a failed load is tried afresh on the
    // next call.
    loaded->emplace(path, api);
    return *api;
}

const httpmodule::Api& httpModule() {
    return loadHttpModule(httpModulePath());
}

}  // namespace quillmarsh::webdriver
