#pragma once

// Internal to hosting/http: the requests a thread's connections serve,
// pooled, and the body reader each one hands its handler. Plain C++ over
// the coroutine type; no Beast here.

#include <cstdint>
#include <memory>
#include <span>

#include "hosting/common/result.h"
#include "hosting/http/body_reader.h"
#include "hosting/http/request.h"
#include "hosting/http/task.h"

namespace hosting::http::detail {

// The body side of a connection, seen by the request's BodyReader.
class ConnectionCore {
 public:
  virtual ~ConnectionCore() = default;
  // `self` is the connection itself, held by the read so that the
  // connection outlives it even if the body is dropped meanwhile.
  virtual Task<Result<std::size_t>> read_body(std::shared_ptr<ConnectionCore> self,
                                              std::uint64_t request, std::span<char> out) = 0;
};

// A request's body: valid only while its request is the connection's
// current one; afterwards every read fails. Reused for a later request
// (`bind`) only when nothing else holds it any more.
class ConnectionBody final : public BodyReader {
 public:
  void bind(std::shared_ptr<ConnectionCore> conn, std::uint64_t request) {
    conn_ = std::move(conn);
    request_ = request;
  }
  void unbind() noexcept { conn_.reset(); }

  Task<Result<std::size_t>> read(std::span<char> out) override {
    return conn_->read_body(conn_, request_, out);
  }

 private:
  std::shared_ptr<ConnectionCore> conn_;
  std::uint64_t request_ = 0;
};

// Requests come from a per-thread pool and go back once served, so that
// their strings and header entries keep their storage from one request to
// the next instead of being allocated anew, as does the body reader when
// no stage kept it. An idle connection holds none.
struct RequestSlot {
  Request request;
  std::shared_ptr<ConnectionBody> body;
};

class RequestPool {
 public:
  static std::unique_ptr<RequestSlot> take();
  // Drops what the request refers to (body, context, route values) and
  // keeps the slot unless the pool is full or the request grew large.
  static void give(std::unique_ptr<RequestSlot> slot) noexcept;
};

// Holds a pooled request for one serving step and gives it back after.
class PooledRequest {
 public:
  PooledRequest() : slot_(RequestPool::take()) {}
  ~PooledRequest() { RequestPool::give(std::move(slot_)); }
  PooledRequest(const PooledRequest&) = delete;
  PooledRequest& operator=(const PooledRequest&) = delete;

  Request& request() noexcept { return slot_->request; }
  // The request's body reader, bound to `conn`'s request `id`.
  std::shared_ptr<BodyReader> body(std::shared_ptr<ConnectionCore> conn, std::uint64_t id) {
    if (!slot_->body) slot_->body = std::make_shared<ConnectionBody>();
    slot_->body->bind(std::move(conn), id);
    return slot_->body;
  }

 private:
  std::unique_ptr<RequestSlot> slot_;
};

}  // namespace hosting::http::detail
