/*
 * Reads and writes the W3C baggage header. extract passes the header through parse_baggage, which
 * splits it on commas. Each member goes through parse_member: split_pair separates key and value,
 * and decode_value percent-decodes the value. Properties are validated the same way and then
 * discarded. Any failure rejects the whole header and leaves the Context's baggage as it was.
 * inject does the reverse through append_encoded and skips keys that are not tokens.
 */
#include "hosting/tracing/baggage_propagator.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "hosting/common/token.h"
#include "hosting/tracing/list_syntax.h"

namespace hosting::tracing {
namespace {

constexpr std::size_t kMaxMembers = 180;
constexpr std::size_t kMaxBytes = 8192;

// Printable ASCII except space, '"', ',', ';' and '\'.
bool is_baggage_octet(unsigned char c) {
  // '%' passes this test; decode_value treats it as the start of an escape, and append_encoded
  // always escapes it.
  return c >= 0x21 && c <= 0x7e && c != '"' && c != ',' && c != ';' && c != '\\';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decode_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto c = static_cast<unsigned char>(v[i]);
    if (!is_baggage_octet(c)) return std::nullopt;
    if (c != '%') {
      out += static_cast<char>(c);
      continue;
    }
    // An escape needs two more characters: "%41" decodes to "A", while a value ending in "%4" or
    // "%" is rejected.
    if (i + 2 >= v.size()) return std::nullopt;
    int hi = hex_value(v[i + 1]);
    int lo = hex_value(v[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The decoded byte may fall outside the octet set, e.g. "%2C" gives ',', so decoded values can
    // hold any byte.
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

// "key OWS = OWS value" with its key and the value still encoded; a property
// may also be a bare key.
bool split_pair(std::string_view text, bool bare_key_allowed, std::string_view& key,
                std::string_view& value) {
  // Only the first '=' splits, so "k=a=b" yields the value "a=b". A property with no '=' gets an
  // empty value, which decodes to an empty string.
  auto eq = text.find('=');
  key = list_syntax::trim_ows(text.substr(0, eq));
  value = eq == std::string_view::npos ? std::string_view{}
                                       : list_syntax::trim_ows(text.substr(eq + 1));
  if (eq == std::string_view::npos && !bare_key_allowed) return false;
  return is_token(key);
}

std::optional<std::pair<std::string, std::string>> parse_member(std::string_view text) {
  // The first ';' ends the member; everything after it is properties separated by ';'.
  auto semi = text.find(';');
  std::string_view key, value;
  if (!split_pair(text.substr(0, semi), false, key, value)) return std::nullopt;
  auto decoded = decode_value(value);
  if (!decoded) return std::nullopt;
  if (semi != std::string_view::npos) {
    bool properties_ok =
        list_syntax::for_each_part(text.substr(semi + 1), ';', [](std::string_view property) {
          std::string_view pkey, pvalue;
          return split_pair(property, true, pkey, pvalue) && decode_value(pvalue).has_value();
        });
    if (!properties_ok) return std::nullopt;
  }
  return std::make_pair(std::string(key), std::move(*decoded));
}

std::optional<context::Baggage> parse_baggage(std::string_view text) {
  if (text.size() > kMaxBytes) return std::nullopt;
  context::Baggage members;
  std::size_t count = 0;
  bool ok = list_syntax::for_each_part(text, ',', [&](std::string_view part) {
    auto member = parse_member(part);
    // The count rises before the duplicate check, so a repeated key still counts toward the
    // 180-member cap.
    if (!member || ++count > kMaxMembers) return false;
    // A linear search; the member cap bounds its cost.
    for (auto& [k, v] : members) {
      if (k == member->first) {
        v = std::move(member->second);
        return true;
      }
    }
    members.push_back(std::move(*member));
    return true;
  });
  if (!ok) return std::nullopt;
  return members;
}

// Every byte outside the octet set, and '%' itself, becomes %XX in upper-case hex, e.g. space
// gives "%20" and ',' gives "%2C". The output therefore decodes back to the same bytes.
void append_encoded(std::string& out, std::string_view value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (unsigned char c : value) {
    if (is_baggage_octet(c) && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    }
  }
}

}  // namespace

void BaggagePropagator::extract(const TextMapCarrier& carrier, context::Context& ctx) const {
  auto text = carrier.get("baggage");
  if (text.empty()) return;
  if (auto members = parse_baggage(text)) ctx.set_baggage(std::move(*members));
}

void BaggagePropagator::inject(const context::Context& ctx, TextMapCarrier& carrier) const {
  std::string out;
  for (const auto& [key, value] : ctx.baggage()) {
    // Members set in code are passed on only when the header can carry them.
    if (!is_token(key)) continue;
    if (!out.empty()) out += ',';
    out += key;
    out += '=';
    append_encoded(out, value);
  }
  if (!out.empty()) carrier.set("Baggage", std::move(out));
}

}  // namespace hosting::tracing
