/*
 * Implements HttpReceiver with Boost.Asio and Beast. The constructor binds an acceptor to a free
 * loopback port, queues an accept and runs the io_context on one thread. Each accepted connection
 * is read, recorded and answered inline on that thread before the next accept is queued. The
 * recorded requests and the reply settings share one mutex with the test thread.
 */
#include "tests/hosting/tracing_exporters/http_receiver.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <thread>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct HttpReceiver::Impl {
  asio::io_context io;
  // Port 0 lets the system choose a free port, which port() reports.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<Request> requests;
  int status = 200;
  std::string body;
  std::string content_type;

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      // Any accept error, including the one after the io_context stops, ends the loop without
      // queueing another accept.
      if (ec) return;
      serve(std::move(socket));
      // The next accept is queued only after serve returns, so connections are handled one at a
      // time.
      accept();
    });
  }

  // One request per connection, read and answered synchronously on the
  // receiver's thread: the clients under test send one POST and wait.
  void serve(tcp::socket socket) {
    boost::system::error_code ec;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    // A request that fails to parse is neither recorded nor answered.
    if (ec) return;
    Request r{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A repeated header name keeps only its last value.
      r.headers[name] = std::string(field.value());
    }
    http::response<http::string_body> res;
    {
      // Recording and reading the reply settings under one lock means a reply_with from the test
      // applies whole to the next request.
      std::lock_guard lock(mutex);
      requests.push_back(std::move(r));
      res.result(static_cast<unsigned>(status));
      res.body() = body;
      if (!content_type.empty()) res.set(http::field::content_type, content_type);
    }
    // Each connection carries one exchange; the socket is shut down after the reply.
    res.keep_alive(false);
    res.prepare_payload();
    http::write(socket, res, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

HttpReceiver::HttpReceiver() : impl_(std::make_unique<Impl>()) {
  // The accept is queued before run starts, so run has pending work and does not return at once.
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpReceiver::~HttpReceiver() {
  // stop makes run return even with the accept still pending; join waits for the thread.
  impl_->io.stop();
  impl_->thread.join();
}

unsigned short HttpReceiver::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpReceiver::reply_with(int status, std::string body, std::string content_type) {
  std::lock_guard lock(impl_->mutex);
  impl_->status = status;
  impl_->body = std::move(body);
  impl_->content_type = std::move(content_type);
}

std::vector<HttpReceiver::Request> HttpReceiver::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy taken under the lock, so callers never share the live list.
  return impl_->requests;
}
