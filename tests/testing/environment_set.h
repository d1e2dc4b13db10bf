#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace quillmarsh::test {

// Sets an environment variable for as long as it lives, then gives back what it was, unset
// included: a failing check between the two leaves the next test the environment it expects.
class EnvironmentSet {
public:
    EnvironmentSet(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* before = std::getenv(name_.c_str())) kept_ = before;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~EnvironmentSet() {
        if (kept_) {
            ::setenv(name_.c_str(), kept_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    EnvironmentSet(const EnvironmentSet&) = delete;
    EnvironmentSet& operator=(const EnvironmentSet&) = delete;

private:
    std::string name_;
    std::optional<std::string> kept_;
};

}  // namespace quillmarsh::test
