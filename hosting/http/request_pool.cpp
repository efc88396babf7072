/*
 * Recycles served requests through a per-thread stack: take() pops a slot whose strings and header
 * storage survive from an earlier request, or makes a new one, and give() releases the body,
 * context and route values before pushing the slot back.
 */
#include "hosting/http/request_pool.h"

#include <vector>

namespace hosting::http::detail {
namespace {

constexpr std::size_t kKeep = 256;
constexpr std::size_t kKeepBytes = 4096;

struct Pool {
  std::vector<std::unique_ptr<RequestSlot>> free;
};

Pool& mine() {
  thread_local Pool pool;
  return pool;
}

std::size_t retained(const Request& r) noexcept {
  return r.method.capacity() + r.target.capacity() + r.path.capacity() + r.raw_query.capacity() +
         r.remote_addr.capacity() + r.headers.storage();
}

}  // namespace

std::unique_ptr<RequestSlot> RequestPool::take() {
  auto& free = mine().free;
  if (free.empty()) return std::make_unique<RequestSlot>();
  auto slot = std::move(free.back());
  free.pop_back();
  return slot;
}

void RequestPool::give(std::unique_ptr<RequestSlot> slot) noexcept {
  Request& r = slot->request;
  r.body.reset();
  if (slot->body) {
    if (slot->body.use_count() == 1) {
      slot->body->unbind();
    } else {
      slot->body.reset();  // a stage still holds it: it stays bound, and stale
    }
  }
  auto& pool = mine();
  // A full pool, or a request whose retained capacity exceeds kKeepBytes (say a 5000-byte target),
  // is not kept, and the slot is freed on return.
  if (pool.free.size() >= kKeep || retained(r) > kKeepBytes) return;
  try {
    r.context = context::Context();
    r.path_vars.clear();
    r.headers.clear();
    pool.free.push_back(std::move(slot));
  } catch (...) {
  }
}

}  // namespace hosting::http::detail
