#pragma once

#include <chrono>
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
// A dropped mapped block is kept, pages and all, by the thread that drops it
// (up to kCachedBlocks blocks and kCachedBytes bytes per thread) and handed
// to the next large block that thread asks for: a fresh mapping costs a page
// fault per page on first touch and a TLB shoot-down on every CPU when it is
// unmapped, which, for a large body on many threads at once, costs more than
// the request's own work. What the threads keep goes back to the system with
// trim_page_blocks(), which the service calls from its periodic usage task,
// so a spike of large bodies leaves nothing behind once it has passed.
//
// Move-only; one owner. Allocation failure throws std::bad_alloc.
class PageBlock {
 public:
  static constexpr std::size_t kMapped = 64 * 1024;
  static constexpr std::size_t kCachedBlocks = 64;
  static constexpr std::size_t kCachedBytes = 32 * 1024 * 1024;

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
  std::size_t mapped_ = 0;  // length of the mapping; 0 for a block of the allocator
};

// Unmaps the blocks that threads keep for reuse and that none of them has
// used for `unused_for` or longer (all of them for zero). Any thread; returns
// the bytes given back.
std::size_t trim_page_blocks(std::chrono::steady_clock::duration unused_for);

// Bytes of mapped blocks the threads keep for reuse.
std::size_t cached_page_block_bytes() noexcept;

// The system's page size.
std::size_t page_size() noexcept;

// Gives the whole pages inside [begin, end) back to the system; the range
// stays addressable and reads as zeros afterwards. For storage that holds
// nothing any more but is not freed yet (the emptied part of a long
// vector), so that a large allocation can be let go in steps instead of in
// one unmapping when it is freed. A range shorter than a page does nothing.
void discard_pages(void* begin, void* end) noexcept;

}  // namespace hosting
