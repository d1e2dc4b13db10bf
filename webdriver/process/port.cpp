/*
 * Keeps the ports handed to our drivers in one set shared by the whole process, guarded by a
 * mutex. A number stays in the set until its holder releases it or is destroyed; a move passes
 * that duty on and leaves 0 behind.
 */
#include "webdriver/process/port.h"

#include <mutex>
#include <set>
#include <utility>

#include "webdriver/error.h"

namespace quillmarsh::webdriver {

namespace {

std::mutex gReservedMutex;
std::set<int> gReserved;

}  // namespace

ReservedPort ReservedPort::choose() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int port = freeLoopbackPort();
        if (port == 0) break;
        std::lock_guard lock(gReservedMutex);
        // Nothing is bound to a reserved port until its driver starts, so the system may offer it
        // again; insert then reports false and the loop draws another.
        if (gReserved.insert(port).second) return ReservedPort(port);
    }
    throw Error(Error::Kind::Launch, "no free port on 127.0.0.1 for the WebDriver server");
}

ReservedPort::~ReservedPort() {
    release();
}

ReservedPort::ReservedPort(ReservedPort&& other) noexcept
    : number_(std::exchange(other.number_, 0)) {}

ReservedPort& ReservedPort::operator=(ReservedPort&& other) noexcept {
    if (this != &other) {
        // Without this the port held so far would stay in the set for good once its number is
        // overwritten.
        release();
        number_ = std::exchange(other.number_, 0);
    }
    return *this;
}

void ReservedPort::release() {
    if (number_ == 0) return;
    std::lock_guard lock(gReservedMutex);
    gReserved.erase(number_);
    number_ = 0;
}

}  // namespace quillmarsh::webdriver
