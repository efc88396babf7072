#pragma once

#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

namespace hosting::testing {

// Sets the local time zone (a POSIX TZ value, e.g. "UTC0" or "XYZ-8") for
// its span of life, then puts back the one before, unset when it was unset.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace hosting::testing
