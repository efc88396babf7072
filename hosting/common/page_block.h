#pragma once

#include <cstddef>

namespace hosting {

// A run of uninitialised bytes that a request holds in bulk for a while (a
// body read so far, a long list packed as it is decoded). From kMapped bytes
// on, the block has pages of its own, and dropping it gives the memory back
// to the system at once: the allocator would keep a freed block for reuse,
// so a few large requests would leave their peak in the process's resident
// memory, stacked under whatever they allocate next. Smaller blocks come
// from the allocator, where a mapping would cost more than it saves.
//
// Move-only; one owner. Allocation failure throws std::bad_alloc.
class PageBlock {
 public:
  static constexpr std::size_t kMapped = 64 * 1024;

  PageBlock() = default;
  explicit PageBlock(std::size_t size);
  ~PageBlock() { reset(); }
  PageBlock(PageBlock&& other) noexcept;
  PageBlock& operator=(PageBlock&& other) noexcept;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  void reset() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The system's page size.
std::size_t page_size() noexcept;

// Gives the whole pages inside [begin, end) back to the system; the range
// stays addressable and reads as zeros afterwards. For storage that holds
// nothing any more but is not freed yet (the emptied part of a long
// vector), so that a large allocation can be let go in steps instead of in
// one unmapping when it is freed. A range shorter than a page does nothing.
void discard_pages(void* begin, void* end) noexcept;

}  // namespace hosting
