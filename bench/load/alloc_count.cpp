// LD_PRELOAD shim that counts heap allocations of the process it is loaded
// into, for bench/load/allocs.sh. It forwards to glibc's own entry points, so the
// allocator under measurement is the one the service really uses, and it
// publishes the running totals by rewriting the file named by
// ALLOC_COUNT_FILE every 20 ms: the script reads the totals of an idle
// server before and after a load run, and the difference over the number of
// requests is the figure per request.
//
// Counted: every malloc, calloc, realloc (to a non-zero size), memalign,
// aligned_alloc, posix_memalign, valloc and pvalloc, and every free of a
// non-null pointer. operator new ends in malloc in libstdc++, so it is
// counted too.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
}

namespace {

// Counters striped by thread, so counting adds no cache-line contention of
// its own between the service's worker threads.
constexpr int kStripes = 64;
struct alignas(64) Stripe {
  std::atomic<unsigned long long> allocs{0};
  std::atomic<unsigned long long> frees{0};
  std::atomic<unsigned long long> bytes{0};
};
Stripe stripes[kStripes];

Stripe& mine() {
  static thread_local int index = -1;
  static std::atomic<int> next{0};
  if (index < 0) index = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
  return stripes[index];
}

inline void counted_alloc(std::size_t size) {
  Stripe& s = mine();
  s.allocs.fetch_add(1, std::memory_order_relaxed);
  s.bytes.fetch_add(size, std::memory_order_relaxed);
}

inline void counted_free() { mine().frees.fetch_add(1, std::memory_order_relaxed); }

void* publisher(void* path) {
  int fd = ::open(static_cast<const char*>(path), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  for (;;) {
    unsigned long long a = 0, f = 0, b = 0;
    for (Stripe& s : stripes) {
      a += s.allocs.load(std::memory_order_relaxed);
      f += s.frees.load(std::memory_order_relaxed);
      b += s.bytes.load(std::memory_order_relaxed);
    }
    char line[128];
    int n = std::snprintf(line, sizeof line, "allocs=%llu frees=%llu bytes=%llu\n", a, f, b);
    if (n > 0) {
      // Padded to a fixed length so a reader never sees a shorter line's tail.
      std::memset(line + n - 1, ' ', sizeof line - static_cast<std::size_t>(n));
      line[sizeof line - 1] = '\n';
      (void)::pwrite(fd, line, sizeof line, 0);
    }
    timespec pause{0, 20'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

__attribute__((constructor)) void start_publisher() {
  const char* path = std::getenv("ALLOC_COUNT_FILE");
  if (path == nullptr || *path == '\0') return;
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_create(&thread, &attr, publisher, const_cast<char*>(path));
  pthread_attr_destroy(&attr);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  counted_alloc(size);
  return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) {
  counted_alloc(n * size);
  return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size) {
  if (size != 0) counted_alloc(size);
  if (p != nullptr) counted_free();
  return __libc_realloc(p, size);
}

void free(void* p) {
  if (p != nullptr) counted_free();
  __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size) {
  counted_alloc(size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  counted_alloc(size);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  counted_alloc(size);
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(std::size_t size) {
  counted_alloc(size);
  return __libc_valloc(size);
}

void* pvalloc(std::size_t size) {
  counted_alloc(size);
  return __libc_pvalloc(size);
}

}  // extern "C"
