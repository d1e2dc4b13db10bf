// The HTTP module: found beside the program, refused with a reason when of no use.
#include "webdriver/module_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/fixture/fixture.h"
#include "webdriver/error.h"
#include "webdriver/transport.h"

namespace quillmarsh::webdriver {
namespace {

namespace fs = std::filesystem;

TEST(HttpModuleTest, IsLookedForBesideTheProgram) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(httpModulePath(), self.parent_path() / "quillmarsh_curl.so");
    // This test program has one beside it, as every program that links the client.
    const httpmodule::Api& api = httpModule();
    EXPECT_EQ(api.version, httpmodule::kVersion);
    EXPECT_EQ(&loadHttpModule(httpModulePath()), &api);  // loaded once
}

TEST(HttpModuleTest, RefusesWhatIsOfNoUseAndSaysWhy) {
    const fs::path text = fixture::sourcePath("tests/webdriver/fake_remote_end.py");
    struct Row {
        fs::path path;
        std::string why;
    };
    const Row rows[] = {
        {"/nonexistent/quillmarsh_curl.so",
         "cannot open shared object file: No such file or directory"},
        {text, "invalid ELF header"},
        {ODD_MODULE_WITHOUT_ENTRY, "it has no entry point quillmarsh_http_module"},
        {ODD_MODULE_OTHER_VERSION, "it is of version 99, the program needs version 1"},
    };
    for (const Row& row : rows) {
        try {
            loadHttpModule(row.path);
            ADD_FAILURE() << "loaded " << row.path;
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), Error::Kind::Transport);
            EXPECT_EQ(std::string(error.what()),
                      "cannot load the HTTP module " + row.path.string() + ": " + row.why);
        }
    }
}

}  // namespace
}  // namespace quillmarsh::webdriver
