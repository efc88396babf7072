#pragma once

// Internal to hosting/http: storage that the connections of one thread
// share, so that serving a request allocates nothing from the heap in the
// common case. Plain C++; no Asio or Beast here.

#include <cstddef>
#include <new>

namespace hosting::http::detail {

// Read buffers of the usual size, recycled per thread: a plain TCP
// connection gives its buffer back whenever it waits idle and takes one
// again when bytes arrive, so idle connections hold none and a busy thread
// reuses a few instead of calling malloc per request. Other sizes (a buffer
// grown by a large head) go straight to the heap. Blocks may be given back
// on any thread.
class ReadBufferPool {
 public:
  static constexpr std::size_t kBlock = 4096;
  static char* take(std::size_t n);
  static void give(char* p, std::size_t n) noexcept;
};

// An allocator of byte buffers from ReadBufferPool.
template <class T>
struct PooledAllocator {
  using value_type = T;
  PooledAllocator() noexcept = default;
  template <class U>
  PooledAllocator(const PooledAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    static_assert(sizeof(T) == 1, "byte buffers only");
    return reinterpret_cast<T*>(ReadBufferPool::take(n));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    ReadBufferPool::give(reinterpret_cast<char*>(p), n);
  }
  template <class U>
  bool operator==(const PooledAllocator<U>&) const noexcept {
    return true;
  }
};

// Storage of one request head as the parser keeps it (its fields and
// target): taken from a pooled block, chunks of the heap beyond it, and all
// given back at once when the parser goes, instead of a heap allocation per
// field. Thread safety: none; one arena belongs to one connection.
class HeadArena {
 public:
  HeadArena() = default;
  HeadArena(const HeadArena&) = delete;
  HeadArena& operator=(const HeadArena&) = delete;
  ~HeadArena() { release(); }

  void* allocate(std::size_t n, std::size_t align);
  // Everything handed out becomes invalid.
  void release() noexcept;

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  struct alignas(kAlign) Chunk {
    Chunk* next;
    std::size_t align;
  };
  char* block_ = nullptr;
  std::size_t used_ = 0;
  Chunk* chunks_ = nullptr;
};

// An allocator from a HeadArena; deallocation waits for the arena's release.
template <class T>
struct ArenaAllocator {
  using value_type = T;
  HeadArena* arena;
  explicit ArenaAllocator(HeadArena* a) noexcept : arena(a) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena(other.arena) {}
  T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, std::size_t) noexcept {}
  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena == other.arena;
  }
};

}  // namespace hosting::http::detail
