#pragma once

namespace quillmarsh::webdriver {

// A free port on 127.0.0.1 chosen for one of our drivers, kept from our other
// drivers until released: two launched at once never try the same one. Other
// programs may still take it before the driver binds it; the launcher retries
// then. An empty one (number 0) is for drivers that choose their own port.
class ReservedPort {
public:
    ReservedPort() = default;
    // Throws Error of kind Launch when the system gives no free port.
    static ReservedPort choose();
    ~ReservedPort();
    ReservedPort(ReservedPort&& other) noexcept;
    ReservedPort& operator=(ReservedPort&& other) noexcept;
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    int number() const { return number_; }
    void release();

private:
    explicit ReservedPort(int number) : number_(number) {}
    int number_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago (bound and let go), 0 when
// the system gives none. One source per platform.
int freeLoopbackPort();

}  // namespace quillmarsh::webdriver
