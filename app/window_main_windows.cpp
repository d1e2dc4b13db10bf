// The program on Windows: a console-subsystem executable, so the trace has a console beside
// the window. Its remote ends sit in Job objects that end with it, and it needs no set-up;
// the console's control events end them in order first.
#include "app/startup.h"
#include "app/termination.h"

int main() {
    using namespace quillmarsh::app;
    endBrowsersOnTermination();
    return run();
}
