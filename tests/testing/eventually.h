#pragma once

#include <chrono>
#include <functional>

namespace quillmarsh::test {

// Polls done() until it holds or bound has passed; true when it held. The bound is an upper
// limit for a hang, never a measure of speed: give it room.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound,
                std::chrono::milliseconds every = std::chrono::milliseconds(20));

}  // namespace quillmarsh::test
