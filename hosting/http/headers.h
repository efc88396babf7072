#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hosting::http {

// An HTTP header set: names kept in canonical form ("Content-Type"), values
// in the order they arrived or were added, repeated names kept as separate
// entries. Lookups accept any letter case of a well-formed name.
//
// clear() keeps the entries' storage, so a set that is filled again (the
// server's request and reply sets, reused from request to request) reuses
// it instead of allocating; copies and moved-to sets hold only the entries.
//
// Thread safety: none; a header set belongs to one request or one reply.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(const Headers& other);
  Headers& operator=(const Headers& other);
  Headers(Headers&& other) noexcept;
  Headers& operator=(Headers&& other) noexcept;
  ~Headers() = default;

  // The first value of `name`, or the empty text when there is none.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> values(std::string_view name) const;

  // Appends a value; the name is stored in canonical form.
  void add(std::string_view name, std::string_view value);
  // Replaces every value of `name` with the one value given.
  void set(std::string_view name, std::string_view value);
  // Replaces every value of `name` with `values` (none: the name is removed).
  void set_values(std::string_view name, const std::vector<std::string>& values);
  void remove(std::string_view name);
  void clear() noexcept { size_ = 0; }
  // Makes room for `n` entries in all, so that adding them allocates once.
  void reserve(std::size_t n) { entries_.reserve(n); }

  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  // All entries in order; a name appears once per value.
  std::span<const Entry> entries() const noexcept { return {entries_.data(), size_}; }
  // Distinct names in the order of their first entry.
  std::vector<std::string> names() const;

  // Bytes held by the entries' texts, cleared ones included.
  std::size_t storage() const noexcept;

 private:
  // entries_[0, size_) are the set; the rest are cleared entries kept for
  // their storage.
  std::vector<Entry> entries_;
  std::size_t size_ = 0;
};

}  // namespace hosting::http
