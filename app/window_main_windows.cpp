// The program on Windows: a console-subsystem executable, so the trace has a console beside
// the window. Its remote ends sit in Job objects that end with it; the console's control
// events end them in order first. Their profiles go into the run's own folder, which goes
// once they have ended, or at the next start after a crash.
#include "app/run_folder.h"
#include "app/startup.h"
#include "app/termination.h"

int main() {
    using namespace quillmarsh::app;
    makeRunFolder();
    endBrowsersOnTermination();
    const int status = run();
    removeRunFolder();
    return status;
}
