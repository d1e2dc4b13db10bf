#include "app/supervisor.h"

namespace quillmarsh::app {

// No subreapers here: the window runs in this process alone.
int runSupervised(const std::function<int()>& window) {
    return window();
}

}  // namespace quillmarsh::app
