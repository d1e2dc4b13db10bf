// The window module's export (window_module.h).
#include <type_traits>

#include "app/startup.h"
#include "app/window_module.h"

extern "C" __attribute__((visibility("default"))) int quillmarsh_window_v1() {
    return quillmarsh::app::run();
}

// The loader casts the symbol's address to this type unchecked, so a changed signature must fail
// here.
static_assert(std::is_same_v<decltype(&quillmarsh_window_v1), quillmarsh::app::WindowEntry>);
