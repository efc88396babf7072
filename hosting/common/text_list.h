#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "hosting/common/page_block.h"

namespace hosting {

// A list of texts held compactly: each text as its length (7-bit groups)
// followed by its bytes, packed into a few blocks of storage, so that a
// one-letter text costs two bytes rather than a string object of its own.
// A list bound from a large body can hold millions of texts; held this way
// it costs about what its texts do, not several times the body it came
// from.
//
// Elements read as std::string_view into the list's own storage: a view
// stays valid until the list is changed (push_back, clear, assignment) or
// destroyed. Random access finds the nearest recorded position (every
// kStride-th element) and steps forward from it; iteration is sequential.
//
// Storage: blocks that grow with the list (from a few dozen bytes up to
// kMaxBlock), each holding whole elements; blocks from PageBlock::kMapped
// on have pages of their own, which go back to the system when dropped.
//
// Thread safety: none for writers; a list that nobody changes may be read
// from any number of threads.
class TextList {
 public:
  using value_type = std::string_view;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = std::string_view;
  using const_reference = std::string_view;

  class const_iterator;
  using iterator = const_iterator;

  TextList() noexcept = default;
  TextList(std::initializer_list<std::string_view> texts)
      : TextList(std::span<const std::string_view>(texts.begin(), texts.size())) {}

  // From any range of texts (std::vector<std::string> and the like).
  template <std::ranges::input_range R>
  requires std::convertible_to<std::ranges::range_reference_t<R>, std::string_view> &&
      (!std::same_as<std::remove_cvref_t<R>, TextList>)explicit TextList(R&& texts) {
    if constexpr (std::ranges::forward_range<R>) {
      std::size_t count = 0;
      std::size_t bytes = 0;
      for (auto&& text : texts) {
        ++count;
        bytes += packed_size(std::string_view(text).size());
      }
      reserve(count, bytes);
    }
    for (auto&& text : texts) push_back(std::string_view(text));
  }

  TextList(const TextList& other);
  TextList& operator=(const TextList& other);
  TextList(TextList&& other) noexcept;
  TextList& operator=(TextList&& other) noexcept;
  ~TextList() = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // The element at `index`; requires index < size().
  std::string_view operator[](std::size_t index) const noexcept;

  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  void push_back(std::string_view text);

  // Room for `count` more elements that take `packed_bytes` together (the
  // sum of packed_size() of each), so that they land in one block.
  void reserve(std::size_t count, std::size_t packed_bytes);

  // Empties the list and frees its storage.
  void clear() noexcept;

  // The bytes of storage the list holds (blocks and position records).
  std::size_t storage_size() const noexcept;

  // Gives back the list's storage a block at a time, for a list too large
  // to be freed at once without holding its thread for long: the list
  // reads empty from the first call on, and returns true once it
  // holds no storage. Until then it may only be released further,
  // destroyed or assigned.
  bool release_some() noexcept;

  // The room a text of `length` bytes takes in the list.
  static std::size_t packed_size(std::size_t length) noexcept {
    std::size_t groups = 1;
    for (std::size_t rest = length; rest >= 0x80; rest >>= 7) ++groups;
    return groups + length;
  }

  friend bool operator==(const TextList& a, const TextList& b) noexcept;

 private:
  // Where an element starts: its block and its offset in the block.
  struct Position {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
  };
  struct Block {
    PageBlock bytes;
    std::size_t used = 0;
  };

  // The blocks in order, the first one held in place: a short list costs
  // one allocation, its only block.
  class Blocks {
   public:
    Blocks() noexcept = default;
    Blocks(Blocks&& other) noexcept
        : first_(std::exchange(other.first_, Block())),
          rest_(std::exchange(other.rest_, {})),
          count_(std::exchange(other.count_, 0)) {}
    Blocks& operator=(Blocks&& other) noexcept {
      first_ = std::exchange(other.first_, Block());
      rest_ = std::exchange(other.rest_, {});
      count_ = std::exchange(other.count_, 0);
      return *this;
    }

    bool empty() const noexcept { return count_ == 0; }
    std::size_t size() const noexcept { return count_; }
    Block& operator[](std::size_t i) noexcept { return i == 0 ? first_ : rest_[i - 1]; }
    const Block& operator[](std::size_t i) const noexcept { return i == 0 ? first_ : rest_[i - 1]; }
    Block& back() noexcept { return (*this)[count_ - 1]; }
    const Block& back() const noexcept { return (*this)[count_ - 1]; }
    void push_back(Block block) {
      if (count_ == 0) {
        first_ = std::move(block);
      } else {
        rest_.push_back(std::move(block));
      }
      ++count_;
    }
    void pop_back() noexcept {
      if (count_ > 1) {
        rest_.pop_back();
      } else {
        first_ = Block();
      }
      --count_;
    }
    void clear() noexcept { *this = Blocks(); }
    // Bytes held beside the blocks themselves.
    std::size_t overhead() const noexcept { return rest_.capacity() * sizeof(Block); }

   private:
    Block first_;
    std::vector<Block> rest_;
    std::size_t count_ = 0;
  };

  // One element in every kStride has its position recorded.
  static constexpr std::size_t kStride = 16;
  static constexpr std::size_t kFirstBlock = 64;
  static constexpr std::size_t kMaxBlock = 1024 * 1024;

  // The element at `at` and where the next one starts (which may be the end
  // of its block).
  std::string_view read(Position& at) const noexcept;
  // Moves past the ends of blocks; stops at the last block.
  void settle(Position& at) const noexcept;
  void add_block(std::size_t size);
  void record(Position at);
  // Room for `entries` position records in all.
  void grow_marks(std::size_t entries);

  Blocks blocks_;
  // Positions of elements kStride, 2 * kStride, ... (element 0 is at {0, 0}).
  PageBlock marks_;
  std::size_t marks_used_ = 0;
  std::size_t size_ = 0;

  friend class const_iterator;
};

// A forward iterator over the elements, yielding std::string_view.
class TextList::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using iterator_concept = std::forward_iterator_tag;
  using value_type = std::string_view;
  using difference_type = std::ptrdiff_t;
  using reference = std::string_view;
  using pointer = void;

  const_iterator() noexcept = default;

  std::string_view operator*() const noexcept { return current_; }
  const_iterator& operator++() noexcept {
    ++index_;
    if (index_ < list_->size_) load();
    return *this;
  }
  const_iterator operator++(int) noexcept {
    const_iterator was = *this;
    ++*this;
    return was;
  }
  friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
    return a.index_ == b.index_;
  }

 private:
  friend class TextList;
  const_iterator(const TextList* list, std::size_t index) noexcept : list_(list), index_(index) {
    if (index_ < list_->size_) load();
  }
  void load() noexcept {
    list_->settle(next_);
    current_ = list_->read(next_);
  }

  const TextList* list_ = nullptr;
  std::size_t index_ = 0;
  Position next_;  // where the element after the current one starts
  std::string_view current_;
};

inline TextList::const_iterator TextList::begin() const noexcept { return {this, 0}; }
inline TextList::const_iterator TextList::end() const noexcept { return {this, size_}; }

}  // namespace hosting
