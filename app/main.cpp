#include "app/startup.h"

// A console-subsystem executable on Windows, so the trace has a console beside the window.
int main() {
    return quillmarsh::app::run();
}
