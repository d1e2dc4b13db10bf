// The program's own start-up, ending at the main window's first paint.
#include "app/startup.h"
#include "bench/startup/first_paint.h"

int main() {
    return quillmarsh::app::run(quillmarsh::bench::exitAtFirstPaint);
}
