#pragma once

#include <cstddef>
#include <string_view>

#include "hosting/common/text_list.h"

namespace hosting::binding {

// The elements of a JSON list bound for a list-of-texts field, packed as
// they are decoded, while it is not yet known whether the field will take
// them: a later key may replace the list, a later decoding failure or
// another field's failure may end binding first. The packed elements are
// already the field's own form (a TextList), so the field takes them
// without a copy.
//
// The list follows the field's list rules: a text or a number's literal
// fills its slot, null leaves the slot empty, and any other element
// (boolean, list, object) is unfit, which fails the whole list.
//
// Thread safety: none; one list belongs to one request.
class PackedTextList {
 public:
  // How many fields will take the list: the last taker gets it moved.
  void set_takers(unsigned n) noexcept { takers_ = n; }

  void add(std::string_view text);
  void add_null();
  void add_unfit() noexcept;

  std::size_t size() const noexcept { return size_; }
  bool all_null() const noexcept { return non_null_ == 0; }
  bool has_unfit() const noexcept { return unfit_; }

  // The list: moved out to the last taker, copied for the others. Requires
  // !has_unfit() and no more takes than set_takers() announced.
  TextList take();

  // Lets go of a bounded part of what the list holds (a block of storage);
  // returns true once it holds nothing. For a list that binding leaves
  // untaken, so that it is not freed all at once; afterwards the list is
  // only fit to be destroyed.
  bool release_some() noexcept { return list_.release_some(); }

 private:
  TextList list_;
  std::size_t size_ = 0;
  std::size_t non_null_ = 0;
  bool unfit_ = false;
  unsigned takers_ = 1;
};

}  // namespace hosting::binding
