/*
 * Parses Accept and Accept-Encoding values to pick the metrics exposition format and whether gzip
 * may be used. Values are split on commas, then semicolons, outside quotes, and trimmed; media
 * ranges are sorted by q, then by specificity, and the first supported range wins, with text as
 * the fallback.
 */
#include "hosting/exposition/format_negotiation.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "hosting/common/token.h"

namespace hosting::exposition {
namespace {

std::string_view trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  // An all-blank piece becomes empty.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Splits on `sep` outside double-quoted strings, so a quoted parameter
// value may hold commas and semicolons.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Inside quotes a backslash skips the next character, so \" does not end the string.
    if (s[i] == '\\' && quoted) {
      ++i;
    } else if (s[i] == '"') {
      quoted = !quoted;
    } else if (s[i] == sep && !quoted) {
      out.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The last piece is always pushed, so the result is never empty and parts[0] always exists.
  out.push_back(trim(s.substr(start)));
  return out;
}

std::string_view unquote(std::string_view v) {
  // Only the outer quotes go; escapes inside stay as written.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

// A quality value; a malformed one counts as 1, as if it were absent.
double parse_q(std::string_view v) {
  double q = 1;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), q);
  // "0.5" gives 0.5, while "2", "-1" or "abc" give 1.
  if (ec != std::errc() || end != v.data() + v.size() || q < 0 || q > 1) return 1;
  return q;
}

struct MediaRange {
  std::string_view type;
  std::string_view subtype;
  std::vector<std::pair<std::string_view, std::string_view>> params;
  double q = 1;
  int specificity = 0;  // 0 for */*, 1 for type/*, 2 for type/subtype

  std::string_view param(std::string_view name) const {
    for (const auto& [n, v] : params) {
      if (iequals(n, name)) return v;
    }
    return {};
  }
};

std::vector<MediaRange> parse_accept(const std::vector<std::string_view>& values) {
  std::vector<MediaRange> out;
  for (auto value : values) {
    for (auto element : split(value, ',')) {
      if (element.empty()) continue;
      auto parts = split(element, ';');
      auto slash = parts[0].find('/');
      // A range without "/" is skipped.
      if (slash == std::string_view::npos) continue;
      MediaRange r;
      r.type = trim(parts[0].substr(0, slash));
      r.subtype = trim(parts[0].substr(slash + 1));
      r.specificity = r.type == "*" ? 0 : r.subtype == "*" ? 1 : 2;
      for (std::size_t i = 1; i < parts.size(); ++i) {
        auto eq = parts[i].find('=');
        // A parameter without "=" is dropped.
        if (eq == std::string_view::npos) continue;
        auto name = trim(parts[i].substr(0, eq));
        auto v = unquote(trim(parts[i].substr(eq + 1)));
        // q is kept out of `params`, so param() sees only the other parameters.
        if (iequals(name, "q")) {
          r.q = parse_q(v);
        } else {
          r.params.emplace_back(name, v);
        }
      }
      out.push_back(std::move(r));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.q != b.q) return a.q > b.q;
    return a.specificity > b.specificity;
  });
  return out;
}

}  // namespace

ExpositionFormat negotiate_format(const std::vector<std::string_view>& accept) {
  for (const auto& r : parse_accept(accept)) {
    // Sorted by descending q, so every later range has q 0 as well.
    if (r.q <= 0) break;  // sorted: everything from here on is refused
    // Both parameters must match exactly, values being case-sensitive.
    if (iequals(r.type, "application") && iequals(r.subtype, "vnd.google.protobuf") &&
        r.param("proto") == "io.prometheus.client.MetricFamily" &&
        r.param("encoding") == "delimited") {
      return ExpositionFormat::protobuf_delimited;
    }
    if (iequals(r.type, "text") && iequals(r.subtype, "plain")) {
      auto version = r.param("version");
      // A text/plain with another version is passed over and later ranges are tried.
      if (version.empty() || version == "0.0.4") return ExpositionFormat::text;
    }
  }
  // Also when there is no header or every range is refused.
  return ExpositionFormat::text;
}

bool accepts_gzip(const std::vector<std::string_view>& accept_encoding) {
  for (auto value : accept_encoding) {
    for (auto element : split(value, ',')) {
      auto parts = split(element, ';');
      // Only the token gzip counts, case aside; a wildcard "*" does not.
      if (!iequals(parts[0], "gzip")) continue;
      double q = 1;
      for (std::size_t i = 1; i < parts.size(); ++i) {
        auto eq = parts[i].find('=');
        // The last q parameter wins.
        if (eq != std::string_view::npos && iequals(trim(parts[i].substr(0, eq)), "q")) {
          q = parse_q(trim(parts[i].substr(eq + 1)));
        }
      }
      // gzip;q=0 refuses, yet a later gzip element may still accept.
      if (q > 0) return true;
    }
  }
  return false;
}

}  // namespace hosting::exposition
