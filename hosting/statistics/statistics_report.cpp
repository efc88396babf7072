#include "hosting/statistics/statistics_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <system_error>
#include <utility>

#include "hosting/logging/line_encoder.h"

namespace hosting::statistics {
namespace {

float to_milliseconds(std::int64_t nanoseconds) {
  return static_cast<float>(nanoseconds) / 1'000'000.0f;
}

// Leaves the k largest durations of [first, last) in front, the k-th largest
// at position k - 1, and returns it. Each rank is selected inside the range
// of the one before, as the ranks only shrink.
std::int64_t kth_largest(std::vector<std::int64_t>::iterator first,
                         std::vector<std::int64_t>::iterator last, std::int64_t k) {
  auto nth = first + (k - 1);
  std::nth_element(first, nth, last, std::greater<>());
  return *nth;
}

}  // namespace

StatisticsReport compute_report(std::string name, std::int64_t pid, RecordedMinute minute,
                                std::int64_t unix_seconds) {
  StatisticsReport report;
  report.name = std::move(name);
  report.pid = pid;
  report.tm = unix_seconds;
  report.drops = minute.drops;

  auto& d = minute.durations;
  const auto n = static_cast<std::int64_t>(d.size());
  report.qps = static_cast<float>(n) / 60.0f;
  if (n == 0) return report;

  // The total is cut to whole milliseconds before the average is taken.
  const std::int64_t total_ms = minute.total / 1'000'000;
  report.avg = static_cast<float>(total_ms) / static_cast<float>(n);

  const std::int64_t h = n / 2, t = h / 5, o = t / 10, p = o / 10;
  if (h == 0) {
    report.med = report.t90 = report.t99 = report.t99p9 = to_milliseconds(d.front());
    return report;
  }
  const float largest = to_milliseconds(*std::max_element(d.begin(), d.end()));
  report.med = to_milliseconds(kth_largest(d.begin(), d.end(), h));
  report.t90 = report.t99 = report.t99p9 = largest;
  if (t == 0) return report;
  report.t90 = to_milliseconds(kth_largest(d.begin(), d.begin() + h, t));
  if (o == 0) return report;
  report.t99 = to_milliseconds(kth_largest(d.begin(), d.begin() + t, o));
  if (p == 0) return report;
  report.t99p9 = to_milliseconds(kth_largest(d.begin(), d.begin() + o, p));
  return report;
}

std::string report_line(const StatisticsReport& r) {
  return fmt::format(
      "({}) - qps: {:.1f}/s, drops: {}, avg time: {:.1f}ms, med: {:.1f}ms, 90th: {:.1f}ms, "
      "99th: {:.1f}ms, 99.9th: {:.1f}ms",
      r.name, r.qps, r.drops, r.avg, r.med, r.t90, r.t99, r.t99p9);
}

void append_shortest_float(std::string& out, float value) {
  // The shortest digits come from the exponent form; plain text is then
  // laid out from them, so large whole values end in zeros (123456790)
  // rather than in the exact binary value's digits.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return;  // cannot happen: 64 bytes hold any float
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const float magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6f || magnitude >= 1e21f)) {
    // A one-digit negative exponent loses its leading zero: 1e-7, not 1e-07.
    const auto e = text.find('e');
    if (text.size() - e == 4 && text[e + 1] == '-' && text[e + 2] == '0') {
      out.append(text.substr(0, e + 2));
      out.append(text.substr(e + 3));
    } else {
      out.append(text);
    }
    return;
  }
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const char* exp_first = text.data() + e + 1;
  if (*exp_first == '+') ++exp_first;
  std::from_chars(exp_first, text.data() + text.size(), exponent);
  if (digits == "0") {
    out += '0';
    return;
  }
  const int point = exponent + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

std::string report_json(const StatisticsReport& r) {
  std::string out;
  out.reserve(160 + r.name.size());
  out += "{\"name\":";
  logging::append_json_string(out, r.name);
  fmt::format_to(std::back_inserter(out), ",\"tm\":{},\"pid\":{},\"qps\":", r.tm, r.pid);
  append_shortest_float(out, r.qps);
  fmt::format_to(std::back_inserter(out), ",\"drops\":{},\"avg\":", r.drops);
  append_shortest_float(out, r.avg);
  out += ",\"med\":";
  append_shortest_float(out, r.med);
  out += ",\"t90\":";
  append_shortest_float(out, r.t90);
  out += ",\"t99\":";
  append_shortest_float(out, r.t99);
  out += ",\"t99p9\":";
  append_shortest_float(out, r.t99p9);
  out += '}';
  return out;
}

}  // namespace hosting::statistics
