#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "test_support/environment.hpp"

namespace solvani {

// Sets TZ for this process while it lives, then puts back what was there.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        set_env("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_) {
            set_env("TZ", old_->c_str());
        } else {
            unset_env("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace solvani
