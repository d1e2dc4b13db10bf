/*
 * Gives Windows an empty start-up step, so callers need no condition.
 */
#include "app/process_setup.h"

namespace quillmarsh::app {

void setUpProcess() noexcept {}

}  // namespace quillmarsh::app
