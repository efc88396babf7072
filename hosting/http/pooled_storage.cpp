#include "hosting/http/pooled_storage.h"

#include <algorithm>
#include <vector>

namespace hosting::http::detail {
namespace {

// Enough for every busy connection of a thread under load; what a burst
// returns beyond it goes back to the heap.
constexpr std::size_t kKeep = 256;

struct Pool {
  std::vector<char*> free;
  Pool() { free.reserve(kKeep); }
  ~Pool() {
    for (char* p : free) ::operator delete(p);
  }
};

Pool& mine() {
  thread_local Pool pool;
  return pool;
}

}  // namespace

char* ReadBufferPool::take(std::size_t n) {
  auto& pool = mine();
  if (n == kBlock && !pool.free.empty()) {
    char* p = pool.free.back();
    pool.free.pop_back();
    return p;
  }
  return static_cast<char*>(::operator new(n));
}

void ReadBufferPool::give(char* p, std::size_t n) noexcept {
  auto& pool = mine();
  if (n == kBlock && pool.free.size() < kKeep) {
    pool.free.push_back(p);  // within the reserved capacity: cannot throw
    return;
  }
  ::operator delete(p);
}

void* HeadArena::allocate(std::size_t n, std::size_t align) {
  if (align <= kAlign) {
    if (block_ == nullptr) {
      block_ = ReadBufferPool::take(ReadBufferPool::kBlock);
      used_ = 0;
    }
    std::size_t at = (used_ + kAlign - 1) & ~(kAlign - 1);
    if (at <= ReadBufferPool::kBlock && n <= ReadBufferPool::kBlock - at) {
      used_ = at + n;
      return block_ + at;
    }
  }
  // Beyond the block: a chunk of its own, chained for release.
  const std::size_t chunk_align = std::max(align, kAlign);
  void* raw = ::operator new (sizeof(Chunk) + n, std::align_val_t{chunk_align});
  auto* chunk = static_cast<Chunk*>(raw);
  chunk->next = chunks_;
  chunk->align = chunk_align;
  chunks_ = chunk;
  return chunk + 1;
}

void HeadArena::release() noexcept {
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    ::operator delete (chunks_, std::align_val_t{chunks_->align});
    chunks_ = next;
  }
  if (block_ != nullptr) ReadBufferPool::give(block_, ReadBufferPool::kBlock);
  block_ = nullptr;
  used_ = 0;
}

}  // namespace hosting::http::detail
