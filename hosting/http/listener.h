#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hosting/common/error.h"
#include "hosting/common/result.h"
#include "hosting/http/handler.h"
#include "hosting/http/reply_budget.h"

namespace hosting::http {

struct ListenerOptions {
  // "host:port", joined as they are: an empty host listens on every
  // interface; an IPv6 literal must be bracketed ("[::1]:8080").
  std::string address;
  // Bounds the reading of one request, headers and body, from its first
  // byte; also bounds how long a keep-alive connection may sit idle.
  // Zero: no bound.
  std::chrono::nanoseconds read_timeout{0};
  // Bounds the time from the end of a request's headers to the end of its
  // reply. Zero: no bound.
  std::chrono::nanoseconds write_timeout{0};
  // Worker threads, each with its own event loop and acceptor; 0 means one
  // per CPU the process may run on.
  unsigned threads = 0;
  // Largest request line plus header block; a larger one gets 431.
  std::size_t header_limit = 1 << 20;
  // Connections served at once, over every worker; one accepted beyond
  // them is closed at once, unread. Zero: no bound.
  std::size_t max_connections = 0;
  // Where the server's own failures go (TLS handshakes, accept errors, a
  // handler that threw). Called on worker threads; must be thread-safe.
  std::function<void(std::string_view)> error_log;
  // What replies waiting on slow readers may hold in total; a reply that
  // finds it spent is cut (see ReplyBudget). None: replies are never cut,
  // for listeners whose large replies (profiles, metrics) must stay whole.
  ReplyBudget* reply_budget = nullptr;
};

// An HTTP/1.1 listener: one acceptor per worker thread on the same port
// (SO_REUSEPORT), each connection served by one coroutine on one thread for
// its whole life. Requests are served one after another per connection
// (keep-alive and pipelining); bodies are streamed on demand; replies are
// buffered and framed after the handler returns.
//
// Thread safety: `close` may be called from any thread; the rest from the
// thread that owns the listener.
class Listener {
 public:
  // Binds and listens. Failure texts: "listen tcp %s: bind: %s" and the like.
  static Result<std::unique_ptr<Listener>> listen(ListenerOptions options);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Loads the certificate chain and the private key; from then on every
  // connection speaks TLS. Called after `listen`, before `serve`.
  Status use_tls(const std::string& cert_file, const std::string& key_file);

  // The port actually bound (the one asked for, or the one the system
  // picked for port 0).
  std::uint16_t port() const noexcept;

  // Serves with `handler` on the calling thread and the other workers until
  // `close` is called (returns no error) or accepting fails for good.
  Status serve(Handler handler);

  // Stops accepting, drops open connections and makes `serve` return.
  void close();

 private:
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace hosting::http
