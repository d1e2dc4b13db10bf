#include <gtest/gtest.h>

#include "fixture/fixture.h"

// No chromedriver, Chromium or fake remote end may outlive the test binary.
[[maybe_unused]] static ::testing::Environment* const kNoLeftovers =
    ::testing::AddGlobalTestEnvironment(new quillmarsh::fixture::NoLeftoversEnvironment);
