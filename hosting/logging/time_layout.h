#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hosting::logging {

// The source of "now" for timestamps and rotation; tests pass a fixed one.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// A moment broken down in the host's local time zone.
struct LocalTime {
  int year = 0;
  int month = 0;    // 1..12
  int day = 0;      // 1..31
  int weekday = 0;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
  char zone[16] = {};      // abbreviation, e.g. "CST"; may be empty
};

// Uses the process's time zone (TZ, else /etc/localtime), as localtime_r does.
LocalTime to_local_time(std::chrono::system_clock::time_point t);

// A timestamp layout in reference-moment notation: the layout shows how
// Mon Jan 2 15:04:05 MST 2006 (offset -07:00) would be written, and each
// element of that moment stands for the same element of the time being
// formatted. Everything that is not an element is copied.
//
// The layout is parsed once; format() is safe to call from any thread.
class TimeLayout {
 public:
  explicit TimeLayout(std::string_view layout);

  void append(const LocalTime& t, std::string& out) const;
  void append(std::chrono::system_clock::time_point t, std::string& out) const;
  std::string format(std::chrono::system_clock::time_point t) const;

  // 2023-08-17T20:36:10.123+08:00 (milliseconds cut, Z for a zero offset).
  static const TimeLayout& default_layout();
  // 2023-08-17T20:36:10+08:00
  static const TimeLayout& rfc3339();
  // 2023-08-17
  static const TimeLayout& date();

  enum class Element : std::uint8_t;

 private:
  struct Chunk {
    Element element;
    std::uint8_t digits = 0;  // fractional seconds only
    char separator = '.';     // fractional seconds only
    std::string literal;      // literal text only
  };
  static void append_chunk(const Chunk& c, const LocalTime& t, std::string& out);

  std::vector<Chunk> chunks_;
  std::uint64_t serial_ = 0;    // tells layouts apart in per-thread caches
  std::size_t fraction_ = 0;    // the fractional-seconds chunk; chunks_.size(): none
  bool fraction_only_ = false;  // at most one chunk changes within a second
};

}  // namespace hosting::logging
