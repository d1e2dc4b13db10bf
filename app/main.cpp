#include "app/supervisor.h"
#ifdef _WIN32
#include "app/startup.h"
#else
#include "app/window_module.h"
#endif

// A console-subsystem executable on Windows, so the trace has a console beside the window.
int main() {
    using namespace quillmarsh::app;
    openStandardDescriptors();
    ignoreBrokenPipe();
#ifdef _WIN32
    // No supervising parent here, so nothing is gained by loading the window apart.
    return run();
#else
    return runSupervised([] {
        return runWindowModule(windowModulePath(QUILLMARSH_WINDOW_MODULE, QUILLMARSH_WINDOW_DIR));
    });
#endif
}
