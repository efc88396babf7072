/*
 * Normalizes and decodes URL paths. clean_path folds slashes, "." and ".." segments lexically, and
 * is_clean_path checks for the same shape without building a copy. A request target first goes
 * through split_target, which strips an absolute form's scheme and authority and splits off the
 * query. The path part is then percent-decoded by unescape_into. The two parse_request_target
 * overloads share these steps and differ only in returning a Result or filling strings the caller
 * owns.
 */
#include "hosting/http/path.h"

#include <fmt/format.h>

#include <optional>

#include "hosting/common/quote.h"

namespace hosting::http {
namespace {

// Any non-hex character gives -1, which unescape_into takes as a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first scheme character must be a letter; later ones may also be digits, '+', '-' or '.'.
bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string clean_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // `floor` is where ".." may no longer back up: just after the root, or
  // after leading ".." segments of a relative path.
  std::size_t floor = out.size();
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(i, end - i);
    i = end;
    if (segment == ".") continue;
    // Traced on "a/../../b": the first ".." cuts "a" back to the empty floor. The second finds
    // nothing to remove and, the path being relative, is kept as ".." and raises the floor, giving
    // "../b". In a rooted path such a ".." is dropped.
    if (segment == "..") {
      if (out.size() > floor) {
        std::size_t cut = out.rfind('/');
        // With no slash above the floor, the lone segment above it goes; "/a" is cut back to "/".
        if (cut == std::string::npos || cut < floor) cut = floor;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        floor = out.size();
      }
      continue;
    }
    // A separator follows only a segment, never the bare root, so "/" plus "a" gives "/a", not
    // "//a".
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out.append(segment);
  }
  if (out.empty()) return ".";
  return out;
}

namespace {

// Appends `escaped` with its percent-escapes undone to `out`. Returns the
// offset of the first bad escape, npos when there is none.
std::size_t unescape_into(std::string_view escaped, std::string& out) {
  out.reserve(out.size() + escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // A '%' too near the end reads -1 for its missing digits, so a trailing "%4" is bad at its own
    // offset; out keeps what was decoded before it.
    int hi = i + 1 < escaped.size() ? hex_value(escaped[i + 1]) : -1;
    int lo = i + 2 < escaped.size() ? hex_value(escaped[i + 2]) : -1;
    if (hi < 0 || lo < 0) return i;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return std::string_view::npos;
}

struct TargetParts {
  std::string_view path;   // still escaped
  std::string_view query;  // after the first '?'
};

// The path and query of a request-target other than "*", none when it is
// neither in origin nor in absolute form.
std::optional<TargetParts> split_target(std::string_view target) {
  std::string_view rest = target;
  if (rest.empty() || rest.front() != '/') {
    // Absolute form: scheme "://" authority path.
    std::size_t colon = rest.find(':');
    bool scheme_ok = colon != std::string_view::npos && colon > 0;
    for (std::size_t i = 0; scheme_ok && i < colon; ++i) {
      scheme_ok = is_scheme_char(rest[i], i == 0);
    }
    // substr clamps at the end, so a target too short to hold "//" after the colon fails here
    // instead of reading past it.
    if (!scheme_ok || rest.substr(colon + 1, 2) != "//") return std::nullopt;
    rest.remove_prefix(colon + 3);
    std::size_t path_start = rest.find_first_of("/?");
    rest = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  }
  TargetParts parts;
  std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    parts.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  parts.path = rest;
  return parts;
}

}  // namespace

Result<std::string> unescape_path(std::string_view escaped) {
  std::string out;
  std::size_t bad = unescape_into(escaped, out);
  if (bad != std::string_view::npos) {
    // The quoted text is the '%' and up to two characters after it, fewer at the end of the input.
    return Error(fmt::format("invalid URL escape {}", quote(escaped.substr(bad, 3))));
  }
  return out;
}

Result<RequestTarget> parse_request_target(std::string_view target) {
  if (target == "*") return RequestTarget{"*", ""};
  auto parts = split_target(target);
  if (!parts) return Error(fmt::format("invalid request URI {}", quote(target)));
  RequestTarget out;
  out.raw_query = std::string(parts->query);
  auto path = unescape_path(parts->path);
  if (!path) return path.error();
  out.path = std::move(path).value();
  return out;
}

bool parse_request_target(std::string_view target, std::string& path, std::string& raw_query) {
  if (target == "*") {
    path.assign("*");
    raw_query.clear();
    return true;
  }
  auto parts = split_target(target);
  if (!parts) return false;
  raw_query.assign(parts->query);
  path.clear();
  // On false, path keeps the bytes decoded before the bad escape.
  return unescape_into(parts->path, path) == std::string_view::npos;
}

bool is_clean_path(std::string_view path) noexcept {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  std::size_t i = 1;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(i, end - i);
    // An empty segment can only come from a doubled slash, since a trailing slash was rejected
    // above.
    if (segment.empty() || segment == "." || segment == "..") return false;
    i = end + 1;
  }
  return true;
}

}  // namespace hosting::http
