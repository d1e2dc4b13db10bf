#include "webdriver/module_loader.h"

namespace quillmarsh::webdriver {

// Linked in here (webdriver/curl/CMakeLists.txt).
const httpmodule::Api& httpModule() {
    return *quillmarsh_http_module();
}

}  // namespace quillmarsh::webdriver
