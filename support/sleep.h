#pragma once

#include <chrono>

namespace quillmarsh::support {

// How the program's fixed waits pass: the archive job's waits and the heartbeat's period.
// Alone in sleep.cpp, so that a test program can link its own definition in its place
// (tests/testing/manual_clock.*) and take over every such wait at once.
void sleepFor(std::chrono::duration<double> span);

}  // namespace quillmarsh::support
