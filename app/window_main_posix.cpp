// The window's program on Linux, started by bin/quillmarsh (main.cpp) below its supervisor.
#include "app/process_setup.h"
#include "app/startup.h"
#include "app/termination.h"

int main() {
    using namespace quillmarsh::app;
    setUpProcess();
    endBrowsersOnTermination();
    return run();
}
