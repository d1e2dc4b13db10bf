/*
 * Checks the text secondsText gives for spans from zero to a minute and a half against a table of
 * expected strings.
 */
#include "support/text.h"

#include <gtest/gtest.h>

namespace quillmarsh::support {
namespace {

using std::chrono::milliseconds;

TEST(SecondsText, MillisecondsBelowASecondDecimalSecondsFromOne) {
    // 999 and 1000 straddle the change of unit; from there trailing zeros must go, so 1500 gives
    // "1.5 s", not "1.500 s".
    const struct {
        milliseconds span;
        const char* text;
    } cases[] = {
        {milliseconds(0), "0 ms"},      {milliseconds(300), "300 ms"},
        {milliseconds(999), "999 ms"},  {milliseconds(1000), "1 s"},
        {milliseconds(1500), "1.5 s"},  {milliseconds(2000), "2 s"},
        {milliseconds(30'000), "30 s"}, {milliseconds(90'250), "90.25 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(secondsText(c.span), c.text) << c.span.count();
}

}  // namespace
}  // namespace quillmarsh::support
