#include "hosting/http/headers.h"

#include <algorithm>

#include "hosting/common/canonical_header.h"
#include "hosting/common/token.h"

namespace hosting::http {
namespace {

// True when `stored` (already canonical) is what `query` canonicalises to,
// without building the canonical form of `query`. A name that is not a
// token is stored unchanged, so it only ever matches itself exactly.
bool same_name(std::string_view stored, std::string_view query) {
  if (stored.size() != query.size()) return false;
  if (!iequals(stored, query)) return false;
  return is_token(query) || stored == query;
}

}  // namespace

std::string_view Headers::get(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (same_name(key, name)) return value;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return same_name(e.first, name); });
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [key, value] : entries_) {
    if (same_name(key, name)) out.emplace_back(value);
  }
  return out;
}

void Headers::add(std::string_view name, std::string_view value) {
  entries_.emplace_back(canonical_header_key(name), std::string(value));
}

void Headers::set(std::string_view name, std::string_view value) {
  remove(name);
  add(name, value);
}

void Headers::set_values(std::string_view name, const std::vector<std::string>& values) {
  remove(name);
  for (const auto& v : values) add(name, v);
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return same_name(e.first, name); });
}

std::vector<std::string> Headers::names() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) {
    if (std::find(out.begin(), out.end(), entry.first) == out.end()) out.push_back(entry.first);
  }
  return out;
}

}  // namespace hosting::http
