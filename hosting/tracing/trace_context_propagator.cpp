/*
 * Reads and writes the W3C traceparent and tracestate headers. Extraction parses traceparent at
 * fixed offsets, requiring lower-case hex and a valid span context. It then keeps tracestate only
 * if the whole list passes the grammar, in compact form. Injection writes a version 00
 * traceparent, plus tracestate when the context has one.
 */
#include "hosting/tracing/trace_context_propagator.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/tracing/list_syntax.h"

namespace hosting::tracing {
namespace {

// Offsets: version 0-1, dash 2, trace id 3-34, dash 35, span id 36-51, dash 52, flags 53-54.
constexpr std::size_t kTraceparentLength = 55;  // "00-" 32 "-" 16 "-" 2
constexpr std::size_t kMaxTraceStateMembers = 32;

int lower_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not allowed by the header grammar
}

// Decodes exactly 2*N lower-case hex digits.
template <std::size_t N>
bool decode_hex(std::string_view text, std::array<std::uint8_t, N>& out) {
  // The size check comes first, so the indexing below stays inside `text`.
  if (text.size() != 2 * N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    int hi = lower_hex_digit(text[2 * i]);
    int lo = lower_hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For example "4f" gives 4<<4 | 15 = 79.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::optional<context::SpanContext> parse_traceparent(std::string_view h) {
  if (h.size() < kTraceparentLength) return std::nullopt;
  if (h[2] != '-' || h[35] != '-' || h[52] != '-') return std::nullopt;
  std::array<std::uint8_t, 1> version{};
  std::array<std::uint8_t, 1> flags{};
  context::SpanContext sc;
  // Version ff is forbidden by the header grammar.
  if (!decode_hex(h.substr(0, 2), version) || version[0] == 0xff) return std::nullopt;
  if (!decode_hex(h.substr(3, 32), sc.trace_id) || !decode_hex(h.substr(36, 16), sc.span_id) ||
      !decode_hex(h.substr(53, 2), flags)) {
    return std::nullopt;
  }
  // Version 00 is exactly 55 characters; later versions may append fields,
  // each introduced by a dash.
  if (h.size() > kTraceparentLength && (version[0] == 0 || h[kTraceparentLength] != '-')) {
    return std::nullopt;
  }
  if (!sc.is_valid()) return std::nullopt;
  // Only the sampled bit is kept; other flag bits are dropped.
  sc.flags = flags[0] & 1;
  sc.remote = true;
  return sc;
}

bool is_lcalpha(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_key_char(char c) {
  return is_lcalpha(c) || is_digit(c) || c == '_' || c == '-' || c == '*' || c == '/';
}

// lead (lcalpha, or also a digit for a tenant id) then up to max_rest key characters.
bool valid_key_part(std::string_view s, bool digit_first, std::size_t max_rest) {
  // The size limit counts the lead character, hence max_rest + 1.
  if (s.empty() || s.size() > max_rest + 1) return false;
  if (!is_lcalpha(s[0]) && !(digit_first && is_digit(s[0]))) return false;
  for (char c : s.substr(1)) {
    if (!is_key_char(c)) return false;
  }
  return true;
}

bool valid_trace_state_key(std::string_view key) {
  auto at = key.find('@');
  // Without '@' a key has up to 256 characters; with one, the tenant part has up to 241 and the
  // vendor part up to 14.
  if (at == std::string_view::npos) return valid_key_part(key, false, 255);
  return valid_key_part(key.substr(0, at), true, 240) &&
         valid_key_part(key.substr(at + 1), false, 13);
}

bool valid_trace_state_value(std::string_view v) {
  // A value has 1 to 256 printable ASCII characters, with no ',' or '=' and no trailing space.
  if (v.empty() || v.size() > 256 || v.back() == ' ') return false;
  for (char c : v) {
    if (c < 0x20 || c > 0x7e || c == ',' || c == '=') return false;
  }
  return true;
}

// The list in its compact form ("k1=v1,k2=v2"), or empty when the text
// breaks the grammar anywhere: a partly valid list is not passed on.
std::string parse_trace_state(std::string_view text) {
  std::vector<std::string_view> keys;
  std::string out;
  bool ok = list_syntax::for_each_part(text, ',', [&](std::string_view part) {
    auto member = list_syntax::trim_ows(part);
    if (member.empty()) return true;  // empty members are allowed and dropped
    auto eq = member.find('=');
    if (eq == std::string_view::npos) return false;
    auto key = member.substr(0, eq);
    if (!valid_trace_state_key(key) || !valid_trace_state_value(member.substr(eq + 1))) {
      return false;
    }
    // A repeated key makes the whole list invalid; `keys` views into `text`, which outlives this
    // loop.
    for (auto k : keys) {
      if (k == key) return false;
    }
    // A 33rd member rejects the list.
    if (keys.size() == kMaxTraceStateMembers) return false;
    keys.push_back(key);
    if (!out.empty()) out += ',';
    // Members are stored trimmed, so "a=1 , b=2" is kept as "a=1,b=2".
    out += member;
    return true;
  });
  return ok ? out : std::string();
}

}  // namespace

void TraceContextPropagator::extract(const TextMapCarrier& carrier, context::Context& ctx) const {
  auto sc = parse_traceparent(carrier.get("traceparent"));
  // Without a valid traceparent, tracestate is ignored too and `ctx` keeps what it had.
  if (!sc) return;
  sc->trace_state = parse_trace_state(carrier.get("tracestate"));
  ctx.set_span_context(std::move(*sc));
}

void TraceContextPropagator::inject(const context::Context& ctx, TextMapCarrier& carrier) const {
  const auto& sc = ctx.span_context();
  if (!sc.is_valid()) return;
  std::string h;
  h.reserve(kTraceparentLength);
  h += "00-";
  context::append_hex(h, sc.trace_id);
  h += '-';
  context::append_hex(h, sc.span_id);
  // Only the sampled bit is written, as 01 or 00.
  h += sc.sampled() ? "-01" : "-00";
  carrier.set("Traceparent", std::move(h));
  if (!sc.trace_state.empty()) carrier.set("Tracestate", sc.trace_state);
}

}  // namespace hosting::tracing
