/*
 * Blocks the calling thread for at least the span given.
 */
#include "support/sleep.h"

#include <thread>

namespace quillmarsh::support {

void sleepFor(std::chrono::duration<double> span) {
    std::this_thread::sleep_for(span);
}

}  // namespace quillmarsh::support
