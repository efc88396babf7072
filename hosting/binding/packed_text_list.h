#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/common/page_block.h"

namespace hosting::binding {

// The elements of a JSON list bound for a list-of-texts field, packed into
// chunks (each element's length, then its bytes) while it is not yet
// known whether the field will take them: a later key may replace the list,
// a later decoding failure or another field's failure may end binding first.
// A one-letter element costs two bytes here rather than a Value of its own.
//
// The unpacked list follows the field's list rules: a text or a number's
// literal fills its slot, null leaves the slot empty, and any other element
// (boolean, list, object) is unfit, which fails the whole list.
//
// Thread safety: none; one list belongs to one request.
class PackedTextList {
 public:
  // How many fields will take the list: the last taker gets it moved.
  void set_takers(unsigned n) noexcept { takers_ = n; }

  void add(std::string_view text);
  void add_null();
  void add_unfit();

  std::size_t size() const noexcept { return size_; }
  bool all_null() const noexcept { return non_null_ == 0; }
  bool has_unfit() const noexcept { return unfit_; }

  // Unpacks up to `max_items` more elements, so that a long list can be
  // unpacked in steps; returns true once every element is unpacked. Each
  // chunk is freed once its elements are unpacked, so the packed bytes and
  // the unpacked list never stand side by side at full size.
  // Requires !has_unfit().
  bool unpack_some(std::size_t max_items);

  // The unpacked list (unpacking what is left first): moved out to the last
  // taker, copied for the others. Requires !has_unfit() and no more takes
  // than set_takers() announced.
  std::vector<std::string> take();

  // Lets go of a bounded part of what the list holds (unpacked elements
  // from the back, else one chunk); returns true once it holds nothing. For
  // a list that binding leaves untaken, so that it is not freed all at once;
  // afterwards the list is only fit to be destroyed.
  bool release_some(std::size_t max_items);

 private:
  struct Chunk {
    PageBlock bytes;
    std::size_t used = 0;
  };

  void pack(std::string_view text);
  void pack_direct();

  // Chunks of at most kChunk bytes unless one element needs more; an element
  // never spans two. Chunks rather than one growing buffer, so that no step
  // copies (and touches) megabytes at once.
  std::vector<Chunk> chunks_;
  std::size_t size_ = 0;
  std::size_t non_null_ = 0;
  bool unfit_ = false;

  std::vector<std::string> unpacked_;
  std::size_t chunk_ = 0;  // where the next element to unpack starts
  std::size_t cursor_ = 0;
  unsigned takers_ = 1;
};

}  // namespace hosting::binding
