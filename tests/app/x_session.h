#pragma once

// bench/startup reaches the X server helper through this old name until it includes
// "testing/x_session.h" itself.
#include "testing/x_session.h"

namespace quillmarsh::app::testing {
using test::Xvfb;
}  // namespace quillmarsh::app::testing
