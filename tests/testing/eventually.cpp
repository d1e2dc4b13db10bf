/*
 * Checks a condition on the calling thread, sleeping between tries, until it holds or time runs
 * out.
 */
#include "testing/eventually.h"

#include <thread>

namespace quillmarsh::test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound,
                std::chrono::milliseconds every) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            // One last check, as it may have come true since the loop's test.
            return done();
        }
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace quillmarsh::test
