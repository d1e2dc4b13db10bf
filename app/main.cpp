#include "app/startup.h"
#include "app/supervisor.h"
#include "app/termination.h"

// A console-subsystem executable on Windows, so the trace has a console beside the window.
int main() {
    using namespace quillmarsh::app;
    openStandardDescriptors();
    ignoreBrokenPipe();
    return runSupervised([] { return run(); });
}
