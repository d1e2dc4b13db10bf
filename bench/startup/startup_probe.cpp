// The window's side of the start-up probes, ending at the main window's first paint: the
// window module that the program's own main() loads in its supervised child (the probe
// "quillmarsh"), or, built with QUILLMARSH_WINDOW_ALONE, a program that runs the window in
// its one process, as if there were no supervisor.
#include "app/startup.h"
#include "bench/startup/first_paint.h"

#ifdef QUILLMARSH_WINDOW_ALONE
int main() {
    return quillmarsh::app::run(quillmarsh::bench::exitAtFirstPaint);
}
#else
extern "C" __attribute__((visibility("default"))) int quillmarsh_window_v1() {
    return quillmarsh::app::run(quillmarsh::bench::exitAtFirstPaint);
}
#endif
