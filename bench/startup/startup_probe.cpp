// The program's own start-up as main() runs it, the supervising parent included, ending at
// the main window's first paint. The parent then ends as its window's process did, after
// its look for processes left below it, which this time includes. Built with
// QUILLMARSH_WINDOW_ALONE, the window's process only, as if there were no supervisor.
#include "app/startup.h"
#include "app/supervisor.h"
#include "app/termination.h"
#include "bench/startup/first_paint.h"

int main() {
    using namespace quillmarsh::app;
#ifdef QUILLMARSH_WINDOW_ALONE
    return run(quillmarsh::bench::exitAtFirstPaint);
#else
    openStandardDescriptors();
    ignoreBrokenPipe();
    return runSupervised([] { return run(quillmarsh::bench::exitAtFirstPaint); });
#endif
}
