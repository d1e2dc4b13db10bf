// The program on Windows: a console-subsystem executable, so the trace has a console beside
// the window. Its remote ends sit in Job objects that end with it, and it needs no set-up.
#include "app/startup.h"

int main() {
    return quillmarsh::app::run();
}
