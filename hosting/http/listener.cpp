#include "hosting/http/listener.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <sched.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <mutex>
#include <thread>
#include <vector>

#include "hosting/common/allocator_figures.h"
#include "hosting/common/held_output.h"
#include "hosting/common/scope_exit.h"
#include "hosting/http/connection.h"

namespace hosting::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Accept errors that pass: the process or the system ran short of
// descriptors or buffers, or the peer gave up while queued.
bool is_temporary(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::interrupted || ec == asio::error::try_again || ec.value() == ENFILE;
}

struct Endpoint {
  tcp::endpoint endpoint;
  bool any_host = false;  // empty host: every interface, IPv4 and IPv6
};

Result<Endpoint> resolve(const std::string& address) {
  auto fail = [&](std::string_view why) {
    return Error(fmt::format("listen tcp {}: address {}: {}", address, address, why));
  };
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  std::string host = address.substr(0, colon);
  std::string port_text = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return fail("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]") != std::string::npos) {
    return fail("unexpected '[' in address");
  } else if (host.find(':') != std::string::npos) {
    return fail("too many colons in address");
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return fail("invalid port");
  }
  auto port16 = static_cast<std::uint16_t>(port);
  if (host.empty()) return Endpoint{tcp::endpoint(tcp::v6(), port16), true};
  error_code parse_error;
  auto ip = asio::ip::make_address(host, parse_error);
  if (!parse_error) return Endpoint{tcp::endpoint(ip, port16), false};
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  error_code lookup_error;
  auto results = resolver.resolve(host, port_text, lookup_error);
  if (lookup_error || results.empty()) {
    return Error(fmt::format("listen tcp {}: lookup {}: {}", address, host,
                             lookup_error ? lookup_error.message() : "no such host"));
  }
  // Prefer IPv4, as a name such as "localhost" usually means 127.0.0.1.
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return Endpoint{entry.endpoint(), false};
  }
  return Endpoint{results.begin()->endpoint(), false};
}

// One worker per CPU the process may run on (an affinity mask or a cpuset
// can allow fewer than the machine has).
unsigned default_threads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

struct Worker {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
};

}  // namespace

struct Listener::Impl {
  ListenerOptions options;
  // Declared before the workers: connections hold the TLS context until
  // their event loops are destroyed.
  std::unique_ptr<asio::ssl::context> tls;
  std::vector<std::unique_ptr<Worker>> workers;
  std::uint16_t port = 0;

  std::mutex mutex;  // guards the two fields below
  Status failure;
  bool closing = false;

  // Connections now served, counted only when they are bounded. Shared:
  // the last connection may end after the listener.
  std::shared_ptr<std::atomic<std::size_t>> serving = std::make_shared<std::atomic<std::size_t>>(0);

  void stop_all() {
    for (auto& w : workers) w->ioc.stop();
  }
  void fail(Error error) {
    std::lock_guard lock(mutex);
    if (!failure && !closing) failure = std::move(error);
    stop_all();
  }
  void log(std::string_view text) const {
    if (options.error_log) options.error_log(text);
  }

  Task<void> accept_loop(Worker& worker, std::shared_ptr<const detail::ServeState> state) {
    asio::steady_timer pause(worker.ioc);
    std::chrono::milliseconds backoff{0};
    for (;;) {
      auto [ec, socket] = co_await worker.acceptor.async_accept(kNothrow);
      if (!ec) {
        backoff = std::chrono::milliseconds{0};
        if (options.max_connections == 0) {
          detail::start_connection(std::move(socket), state);
        } else if (auto slot = take_slot(state)) {
          detail::start_connection(std::move(socket), std::move(slot));
        } else {
          error_code ignored;
          socket.close(ignored);
        }
        continue;
      }
      if (ec == asio::error::operation_aborted || !worker.acceptor.is_open()) co_return;
      if (!is_temporary(ec)) {
        fail(Error(fmt::format("accept tcp {}: {}", options.address, ec.message())));
        co_return;
      }
      backoff = backoff.count() == 0 ? std::chrono::milliseconds{5}
                                     : std::min(backoff * 2, std::chrono::milliseconds{1000});
      log(fmt::format("http: Accept error: {}; retrying in {}", ec.message(), backoff));
      pause.expires_after(backoff);
      co_await pause.async_wait(kNothrow);
    }
  }

  // Every few seconds the worker hands its allocator cache back, so that
  // what a spike left there is purged with the rest once the worker falls
  // idle; on a busy worker it costs a refill from the arenas.
  static Task<void> release_thread_cache_now_and_then(Worker& worker) {
    constexpr std::chrono::seconds kEvery{10};
    asio::steady_timer timer(worker.ioc);
    for (;;) {
      timer.expires_after(kEvery);
      auto [ec] = co_await timer.async_wait(kNothrow);
      if (ec) co_return;
      release_thread_cache();
    }
  }

  // A connection's hold on the serve state, counted as one of the bounded
  // connections for as long as the connection keeps it (its whole life);
  // none when every slot is taken.
  std::shared_ptr<const detail::ServeState> take_slot(
      const std::shared_ptr<const detail::ServeState>& state) {
    if (serving->fetch_add(1, std::memory_order_relaxed) >= options.max_connections) {
      serving->fetch_sub(1, std::memory_order_relaxed);
      return nullptr;
    }
    return std::shared_ptr<const detail::ServeState>(
        state.get(), [state, count = serving](const detail::ServeState*) {
          count->fetch_sub(1, std::memory_order_relaxed);
        });
  }

  // Log lines held back by the worker's requests are written once the
  // worker has run what was ready (hosting/common/held_output.h).
  static void post_flush(void* loop, void (*run)()) {
    asio::post(*static_cast<asio::io_context*>(loop), run);
  }

  void run(Worker& worker) {
    held_output::enable_on_this_thread(&post_flush, &worker.ioc);
    ScopeExit last_lines([] { held_output::end_on_this_thread(); });
    for (;;) {
      try {
        worker.ioc.run();
        return;
      } catch (const std::exception& e) {
        log(fmt::format("http: serving failed: {}", e.what()));
      }
    }
  }
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() {
  close();
  for (auto& w : impl_->workers) {
    if (w->thread.joinable()) w->thread.join();
  }
}

Result<std::unique_ptr<Listener>> Listener::listen(ListenerOptions options) {
  auto resolved = resolve(options.address);
  if (!resolved) return resolved.error();
  unsigned threads = options.threads;
  if (threads == 0) threads = default_threads();

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  tcp::endpoint endpoint = resolved->endpoint;
  const std::string& address = impl->options.address;
  for (unsigned i = 0; i < threads; ++i) {
    auto worker = std::make_unique<Worker>();
    auto& acceptor = worker->acceptor;
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec && resolved->any_host && i == 0) {
      // No IPv6 on this host: every interface means every IPv4 one.
      endpoint = tcp::endpoint(tcp::v4(), endpoint.port());
      resolved->any_host = false;
      acceptor.open(endpoint.protocol(), ec);
    }
    if (ec) return Error(fmt::format("listen tcp {}: socket: {}", address, ec.message()));
    if (resolved->any_host) acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (i == 0 && endpoint.port() != 0) {
      // A socket without SO_REUSEPORT cannot bind a port that another
      // listener holds, whether or not that one shares its port. Binding
      // one first keeps a second instance from silently joining ours.
      tcp::acceptor probe(acceptor.get_executor());
      probe.open(endpoint.protocol(), ec);
      if (!ec && resolved->any_host) probe.set_option(asio::ip::v6_only(false), ec);
      if (!ec) probe.set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec) probe.bind(endpoint, ec);
      if (ec) return Error(fmt::format("listen tcp {}: bind: {}", address, ec.message()));
    }
    acceptor.set_option(ReusePort(true), ec);
    if (ec) return Error(fmt::format("listen tcp {}: setsockopt: {}", address, ec.message()));
    acceptor.bind(endpoint, ec);
    if (ec) return Error(fmt::format("listen tcp {}: bind: {}", address, ec.message()));
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error(fmt::format("listen tcp {}: listen: {}", address, ec.message()));
    if (i == 0) {
      // Port 0 picks a free port once; the other acceptors join it.
      impl->port = acceptor.local_endpoint().port();
      endpoint.port(impl->port);
    }
    impl->workers.push_back(std::move(worker));
  }
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

Status Listener::use_tls(const std::string& cert_file, const std::string& key_file) {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::single_dh_use);
  error_code ec;
  ctx->use_certificate_chain_file(cert_file, ec);
  if (ec) return Error(fmt::format("tls: cannot load certificate {}: {}", cert_file, ec.message()));
  ctx->use_private_key_file(key_file, asio::ssl::context::pem, ec);
  if (ec) return Error(fmt::format("tls: cannot load private key {}: {}", key_file, ec.message()));
  impl_->tls = std::move(ctx);
  return std::nullopt;
}

std::uint16_t Listener::port() const noexcept { return impl_->port; }

Status Listener::serve(Handler handler) {
  auto state = std::make_shared<detail::ServeState>();
  state->handler = std::move(handler);
  state->read_timeout = impl_->options.read_timeout;
  state->write_timeout = impl_->options.write_timeout;
  state->header_limit = impl_->options.header_limit;
  state->error_log = impl_->options.error_log;
  state->reply_budget = impl_->options.reply_budget;
  state->tls = impl_->tls.get();
  std::shared_ptr<const detail::ServeState> shared = state;

  for (auto& w : impl_->workers) {
    asio::co_spawn(w->ioc, impl_->accept_loop(*w, shared), asio::detached);
    asio::co_spawn(w->ioc, Impl::release_thread_cache_now_and_then(*w), asio::detached);
  }
  for (std::size_t i = 1; i < impl_->workers.size(); ++i) {
    Worker& w = *impl_->workers[i];
    w.thread = std::thread([this, &w] { impl_->run(w); });
  }
  impl_->run(*impl_->workers.front());
  for (auto& w : impl_->workers) {
    if (w->thread.joinable()) w->thread.join();
  }
  std::lock_guard lock(impl_->mutex);
  return impl_->failure;
}

void Listener::close() {
  std::lock_guard lock(impl_->mutex);
  impl_->closing = true;
  impl_->stop_all();
}

}  // namespace hosting::http
