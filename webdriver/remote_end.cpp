#include "webdriver/remote_end.h"

#include <atomic>

namespace quillmarsh::webdriver {

namespace {

// Constant-initialised and trivially destroyed: the registry counts its end at static
// destruction too.
constinit std::atomic<unsigned long> begun{0};
constinit std::atomic<int> underWay{0};

}  // namespace

unsigned long shutdownsBegun() {
    return begun.load();
}

bool shutdownUnderWay() {
    return underWay.load() > 0;
}

ShutdownCounted::ShutdownCounted() {
    begun.fetch_add(1);
    underWay.fetch_add(1);
}

ShutdownCounted::~ShutdownCounted() {
    underWay.fetch_sub(1);
}

}  // namespace quillmarsh::webdriver
