#include "hosting/common/page_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace hosting {
namespace {

using Clock = std::chrono::steady_clock;

// Mapped blocks one thread has dropped and keeps for its next ones. The
// lock is the thread's own but for the periodic trim, so it is uncontended
// on the request path.
struct ThreadCache {
  struct Kept {
    char* data;
    std::size_t length;
    Clock::time_point dropped;
  };
  std::mutex mu;
  std::vector<Kept> kept;
  std::size_t bytes = 0;
};

// Every live thread's cache, for the trim. Never destroyed: threads may end
// after static destruction has begun.
struct Registry {
  std::mutex mu;
  std::vector<ThreadCache*> caches;
  std::atomic<std::size_t> bytes{0};
};

Registry& registry() {
  static auto* registry = new Registry;
  return *registry;
}

void unmap(const ThreadCache::Kept& block) noexcept { munmap(block.data, block.length); }

// The pointer is trivially destructible, so that a block dropped by another
// thread-local object after the cache has gone is simply unmapped.
thread_local ThreadCache* t_cache = nullptr;
thread_local bool t_cache_gone = false;

struct ThreadCacheOwner {
  ThreadCache cache;
  ThreadCacheOwner() {
    cache.kept.reserve(PageBlock::kCachedBlocks);
    std::lock_guard lock(registry().mu);
    registry().caches.push_back(&cache);
    t_cache = &cache;
  }
  ~ThreadCacheOwner() {
    t_cache = nullptr;
    t_cache_gone = true;
    Registry& all = registry();
    std::lock_guard lock(all.mu);
    std::erase(all.caches, &cache);
    std::lock_guard own(cache.mu);
    for (const auto& block : cache.kept) unmap(block);
    all.bytes.fetch_sub(cache.bytes, std::memory_order_relaxed);
  }
};

ThreadCache* thread_cache() noexcept {
  if (t_cache == nullptr && !t_cache_gone) {
    try {
      thread_local ThreadCacheOwner owner;
    } catch (...) {  // no room to register: this thread maps every block afresh
      t_cache_gone = true;
    }
  }
  return t_cache;
}

std::size_t whole_pages(std::size_t size) noexcept {
  const std::size_t page = page_size();
  return (size + page - 1) / page * page;
}

// The smallest kept block of `length` bytes or more, taken out of the cache.
char* take_kept(std::size_t length) noexcept {
  ThreadCache* cache = thread_cache();
  if (cache == nullptr) return nullptr;
  std::lock_guard lock(cache->mu);
  auto best = cache->kept.end();
  for (auto it = cache->kept.begin(); it != cache->kept.end(); ++it) {
    if (it->length >= length && (best == cache->kept.end() || it->length < best->length)) best = it;
  }
  if (best == cache->kept.end()) return nullptr;
  char* data = best->data;
  cache->bytes -= best->length;
  registry().bytes.fetch_sub(best->length, std::memory_order_relaxed);
  *best = cache->kept.back();
  cache->kept.pop_back();
  return data;
}

// Keeps a dropped block when the thread's cache has room; false otherwise.
bool keep(char* data, std::size_t length) noexcept {
  ThreadCache* cache = thread_cache();
  if (cache == nullptr) return false;
  const auto now = Clock::now();
  std::lock_guard lock(cache->mu);
  if (cache->kept.size() >= PageBlock::kCachedBlocks ||
      cache->bytes + length > PageBlock::kCachedBytes) {
    return false;
  }
  cache->kept.push_back({data, length, now});
  cache->bytes += length;
  registry().bytes.fetch_add(length, std::memory_order_relaxed);
  return true;
}

}  // namespace

std::size_t page_size() noexcept {
  static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

PageBlock::PageBlock(std::size_t size) : size_(size) {
  if (size < kMapped) {
    data_ = static_cast<char*>(::operator new(size));
    return;
  }
  const std::size_t length = whole_pages(size);
  if (char* kept = take_kept(length)) {
    data_ = kept;
    mapped_ = length;
    return;
  }
  void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(pages);
  mapped_ = length;
}

PageBlock::PageBlock(PageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void PageBlock::reset() noexcept {
  if (data_ == nullptr) return;
  if (mapped_ == 0) {
    ::operator delete(data_);
  } else if (!keep(data_, mapped_)) {
    munmap(data_, mapped_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

std::size_t trim_page_blocks(Clock::duration unused_for) {
  const auto now = Clock::now();
  std::vector<ThreadCache::Kept> released;
  Registry& all = registry();
  {
    std::lock_guard lock(all.mu);
    for (ThreadCache* cache : all.caches) {
      std::lock_guard own(cache->mu);
      std::erase_if(cache->kept, [&](const ThreadCache::Kept& block) {
        if (now - block.dropped < unused_for) return false;
        released.push_back(block);
        cache->bytes -= block.length;
        return true;
      });
    }
  }
  // Unmapped outside the locks: the threads' own blocks are not held up.
  std::size_t bytes = 0;
  for (const auto& block : released) {
    unmap(block);
    bytes += block.length;
  }
  all.bytes.fetch_sub(bytes, std::memory_order_relaxed);
  return bytes;
}

std::size_t cached_page_block_bytes() noexcept {
  return registry().bytes.load(std::memory_order_relaxed);
}

void discard_pages(void* begin, void* end) noexcept {
  const std::uintptr_t page = page_size();
  // Inward to whole pages: the partial pages at either end may hold bytes
  // still in use (a live element, the allocator's own bookkeeping).
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
  if (to <= from) return;
  // Advice only: on failure the pages simply stay until the storage is freed.
  madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace hosting
