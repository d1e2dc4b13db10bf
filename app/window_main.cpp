// The window's program. On Windows it is the program itself, a console-subsystem executable,
// so the trace has a console beside the window.
#include "app/process_setup.h"
#include "app/startup.h"

int main() {
    quillmarsh::app::setUpProcess();
    return quillmarsh::app::run();
}
