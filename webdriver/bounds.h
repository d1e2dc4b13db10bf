#pragma once

#include <chrono>
#include <cstddef>

namespace quillmarsh::webdriver {

// How long a remote end may take; the defaults are the product's, tests set less.
struct Bounds {
    std::chrono::milliseconds connect{10'000};
    // Above the standard's 300 s page-load default, so a navigation fails on
    // the remote end's own timeout first, and a silent remote end still ends.
    std::chrono::milliseconds total{330'000};
    std::chrono::milliseconds ready{30'000};  // launch until /status answers
    // The most of one answer the client reads. Real answers are a few KB, a screenshot
    // (which the program never asks for) a few MB; a remote end that sends more makes
    // the command fail instead of the program's memory grow with it.
    std::size_t answerBytes{std::size_t{16} * 1024 * 1024};

    // Asking a new remote end whether it is ready: it answers at once, or not yet.
    static Bounds forProbe() {
        return {std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};
    }
    // Delete Session at the program's end: a hung remote end must not hold up the exit.
    static Bounds forShutdown() {
        return {std::chrono::milliseconds(2000), std::chrono::milliseconds(10'000)};
    }
};

}  // namespace quillmarsh::webdriver
