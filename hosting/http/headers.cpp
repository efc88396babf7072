#include "hosting/http/headers.h"

#include <algorithm>
#include <array>

#include "hosting/common/token.h"

namespace hosting::http {
namespace {

// `out` becomes the canonical form of `name` ("content-type" gives
// "Content-Type"); a name that is not a token is kept as it is. Reuses
// `out`'s storage.
void assign_canonical(std::string& out, std::string_view name) {
  out.resize(name.size());
  char* to = out.data();
  bool upper = true;
  for (char c : name) {
    if (!is_token_char(c)) {
      out.assign(name);
      return;
    }
    if (upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    *to++ = c;
    upper = c == '-';
  }
}

char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// True when `stored` (already canonical) is what `query` canonicalises to,
// without building the canonical form of `query`. A name that is not a
// token is stored unchanged, so it only ever matches itself exactly.
bool same_name(std::string_view stored, std::string_view query) {
  if (stored.size() != query.size()) return false;
  bool exact = true;
  bool token = true;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const char a = stored[i];
    const char b = query[i];
    if (a == b) {
      token = token && is_token_char(b);
      continue;
    }
    if (lower(a) != lower(b)) return false;
    exact = false;
  }
  // Letters that differ in case only are token characters.
  return exact || token;
}

}  // namespace

Headers::Headers(const Headers& other)
    : entries_(other.entries_.begin(), other.entries_.begin() + other.size_), size_(other.size_) {}

Headers& Headers::operator=(const Headers& other) {
  if (this != &other) {
    clear();
    reserve(other.size_);
    for (const auto& [name, value] : other.entries()) {
      Entry& e = size_ < entries_.size() ? entries_[size_] : entries_.emplace_back();
      e.first.assign(name);
      e.second.assign(value);
      ++size_;
    }
  }
  return *this;
}

Headers::Headers(Headers&& other) noexcept
    : entries_(std::move(other.entries_)), size_(other.size_) {
  other.entries_.clear();
  other.size_ = 0;
}

Headers& Headers::operator=(Headers&& other) noexcept {
  if (this != &other) {
    entries_ = std::move(other.entries_);
    size_ = other.size_;
    other.entries_.clear();
    other.size_ = 0;
  }
  return *this;
}

std::string_view Headers::get(std::string_view name) const {
  for (const auto& [key, value] : entries()) {
    if (same_name(key, name)) return value;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  const auto live = entries();
  return std::any_of(live.begin(), live.end(),
                     [&](const Entry& e) { return same_name(e.first, name); });
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [key, value] : entries()) {
    if (same_name(key, name)) out.emplace_back(value);
  }
  return out;
}

void Headers::add(std::string_view name, std::string_view value) {
  Entry& e = size_ < entries_.size() ? entries_[size_] : entries_.emplace_back();
  assign_canonical(e.first, name);
  e.second.assign(value);
  ++size_;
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
  // The removed entries end up after the live ones, as cleared entries.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    if (same_name(entries_[i].first, name)) continue;
    if (kept != i) std::swap(entries_[kept], entries_[i]);
    ++kept;
  }
  size_ = kept;
}

std::vector<std::string> Headers::names() const {
  std::vector<std::string> out;
  for (const auto& entry : entries()) {
    if (std::find(out.begin(), out.end(), entry.first) == out.end()) out.push_back(entry.first);
  }
  return out;
}

std::size_t Headers::storage() const noexcept {
  std::size_t total = entries_.capacity() * sizeof(Entry);
  for (const auto& [name, value] : entries_) total += name.capacity() + value.capacity();
  return total;
}

}  // namespace hosting::http
