/*
 * Builds the service's Resource through the injected environment lookup. OTEL_RESOURCE_ATTRIBUTES
 * is split on commas, trimmed and percent-decoded into a map sorted by key. "service.name" is then
 * overwritten, first by OTEL_SERVICE_NAME and last by the given name. The map is copied out in key
 * order, and a parse failure goes to the tracing error handler.
 */
#include "hosting/tracing/resource.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "hosting/common/quote.h"
#include "hosting/tracing/error_handler.h"

namespace hosting::tracing {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // The length runs from the first to the last non-blank character inclusive: "  a b " gives "a
  // b".
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // A '%' needs two more characters after it, so "%4" at the end of the text fails.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_digit(s[i + 1]);
    int lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example "%2C" gives 2*16+12 = 44, a comma; decoding runs after splitting, so an encoded
    // comma stays inside its value.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Fills `out` from the variable's text; on the first bad member returns its
// error and leaves `out` untouched.
std::optional<std::string> parse_attributes(std::string_view text,
                                            std::map<std::string, std::string>& out) {
  // Members go to a scratch map first, so a failure midway leaves `out` untouched; within the
  // variable, a later duplicate key wins.
  std::map<std::string, std::string> read;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view member = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // Blank members, as in "a=1,,b=2", are skipped.
    if (trim(member).empty()) continue;
    auto eq = member.find('=');
    if (eq == std::string_view::npos) {
      return fmt::format("missing value in OTEL_RESOURCE_ATTRIBUTES member {}",
                         quote(trim(member)));
    }
    std::string_view key = trim(member.substr(0, eq));
    if (key.empty()) {
      return fmt::format("missing key in OTEL_RESOURCE_ATTRIBUTES member {}", quote(trim(member)));
    }
    auto value = percent_decode(trim(member.substr(eq + 1)));
    if (!value) {
      return fmt::format("invalid percent-encoding in OTEL_RESOURCE_ATTRIBUTES member {}",
                         quote(trim(member)));
    }
    read.insert_or_assign(std::string(key), std::move(*value));
  }
  for (auto& [k, v] : read) out.insert_or_assign(k, std::move(v));
  return std::nullopt;
}

}  // namespace

Resource make_resource(std::string_view service_name, const EnvLookup& getenv) {
  std::map<std::string, std::string> attrs;
  if (const char* text = getenv("OTEL_RESOURCE_ATTRIBUTES")) {
    if (auto failed = parse_attributes(text, attrs)) report_error(*failed);
  }
  if (const char* name = getenv("OTEL_SERVICE_NAME"); name && *name) {
    attrs.insert_or_assign("service.name", name);
  }
  // The caller's name wins over both sources, even when it is empty.
  attrs.insert_or_assign("service.name", std::string(service_name));

  Resource resource;
  resource.attributes.reserve(attrs.size());
  // std::map iterates in key order, which keeps the Resource ordered by key.
  for (auto& [k, v] : attrs) resource.attributes.push_back({k, std::move(v)});
  return resource;
}

}  // namespace hosting::tracing
