#pragma once

// EXPECT_THROW_MSG(statement, Exception, message): statement throws an Exception whose what()
// is exactly message. Another exception escapes, and gtest fails the test with it.

#include <gtest/gtest.h>

#include <string>

#define EXPECT_THROW_MSG(statement, Exception, message)                            \
    do {                                                                           \
        try {                                                                      \
            statement;                                                             \
            ADD_FAILURE() << "Expected: " #statement " throws " #Exception ".\n"   \
                          << "  Actual: it throws nothing.";                       \
        } catch (const Exception& thrown_) {                                       \
            EXPECT_EQ(std::string(thrown_.what()), message) << "from " #statement; \
        }                                                                          \
    } while (false)
