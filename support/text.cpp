/*
 * Picks the unit by size: 999 stays in whole milliseconds, while 1500 is divided by 1000.0 and
 * printed as 1.5 s.
 */
#include "support/text.h"

#include <cstdio>

namespace quillmarsh::support {

std::string secondsText(std::chrono::milliseconds span) {
    if (span < std::chrono::seconds(1)) return std::to_string(span.count()) + " ms";
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(span.count()) / 1000.0);
    return text;
}

}  // namespace quillmarsh::support
