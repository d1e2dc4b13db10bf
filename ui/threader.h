#pragma once

#include <cstddef>

#include "support/thread.h"

namespace quillmarsh::ui {

// The heartbeat: prints its name every 20 seconds for as long as the program runs.
// A daemon, and it owns itself once started: make it with new and let go of it.
class Threader : public support::Thread {
public:
    static constexpr double kPeriodSeconds = 20.0;

    // The group stands where the thread type expects one; there is none.
    explicit Threader(std::nullptr_t group = nullptr);

protected:
    void run() override;
};

}  // namespace quillmarsh::ui
