// HTTP modules that the client must refuse: built once without the entry point and
// once with a version of the interface that it does not speak.
#include "webdriver/curl/http_module.h"

#ifdef ODD_MODULE_VERSION
namespace {
const quillmarsh::webdriver::httpmodule::Api kApi{ODD_MODULE_VERSION, nullptr, nullptr, nullptr};
}

extern "C" const quillmarsh::webdriver::httpmodule::Api* quillmarsh_http_module() {
    return &kApi;
}
#else
extern "C" QUILLMARSH_HTTP_MODULE_EXPORT int quillmarsh_something_else() {
    return 0;
}
#endif
