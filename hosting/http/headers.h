#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hosting::http {

// An HTTP header set: names kept in canonical form ("Content-Type"), values
// in the order they arrived or were added, repeated names kept as separate
// entries. Lookups accept any letter case of a well-formed name.
//
// Thread safety: none; a header set belongs to one request or one reply.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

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
  void clear() noexcept { entries_.clear(); }
  // Makes room for `n` entries in all, so that adding them allocates once.
  void reserve(std::size_t n) { entries_.reserve(n); }

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  // All entries in order; a name appears once per value.
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  // Distinct names in the order of their first entry.
  std::vector<std::string> names() const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace hosting::http
