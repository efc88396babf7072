#include "hosting/binding/packed_text_list.h"

#include <utility>

namespace hosting::binding {

void PackedTextList::add(std::string_view text) {
  ++size_;
  ++non_null_;
  if (!unfit_) list_.push_back(text);  // an unfit list fails whole: only counted
}

void PackedTextList::add_null() {
  ++size_;
  if (!unfit_) list_.push_back({});  // an empty slot reads as an empty text
}

void PackedTextList::add_unfit() noexcept {
  ++size_;
  ++non_null_;
  // What was packed stays until the list is released: the list cannot grow
  // any more, and freeing it here could hold the thread for a long one.
  unfit_ = true;
}

TextList PackedTextList::take() {
  if (takers_ > 1) {
    --takers_;
    return list_;
  }
  return std::exchange(list_, {});
}

}  // namespace hosting::binding
