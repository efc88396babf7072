/*
 * Serves HTTP on a loopback port from one background thread, one connection at a time. The
 * constructor binds and listens, then starts serve(), which polls the socket and hands each
 * accepted connection to handle(). handle() reads the head up to the blank line, parses it, reads
 * a body of Content-Length bytes, and stores the request under `mu_`, waking wait_for(). It then
 * copies the current reply, waits out any delay and sends the reply. The destructor sets `stop_`
 * and notifies `cv_`, which cuts short a delayed reply and ends serve()'s loop before the thread
 * is joined.
 */
#include "tests/support/http_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace hosting::testing {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Reads until `have` holds `needed` bytes; false on EOF, an error or after
// 5 seconds.
bool read_until(int fd, std::string& have, std::size_t needed) {
  // The deadline is fixed once, so the 5 seconds cover the whole call rather than each recv.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buf[4096];
  while (have.size() < needed) {
    pollfd p{fd, POLLIN, 0};
    // The 50 ms poll timeout lets the loop recheck the deadline when the peer sends nothing; a
    // timeout leaves revents at 0, and the next line loops again.
    if (std::chrono::steady_clock::now() >= deadline || ::poll(&p, 1, 50) < 0) return false;
    // Hang-up and error events also reach recv, whose 0 or -1 ends the loop at once instead of
    // polling until the deadline.
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    have.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The request line and headers of `head` (which ends with the CRLF of its
// last header line).
void parse_head(HttpReceiver::Received& r) {
  const std::size_t line_end = r.head.find("\r\n");
  r.request_line = r.head.substr(0, line_end);
  const std::size_t sp1 = r.request_line.find(' ');
  // For "POST /v1/traces HTTP/1.1", sp1 is 4 and sp2 is 15, so the target is the 10 characters
  // "/v1/traces".
  const std::size_t sp2 = r.request_line.find(' ', sp1 + 1);
  r.method = r.request_line.substr(0, sp1);
  if (sp1 != std::string::npos) r.target = r.request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Every header line ends with CRLF, so each find succeeds. Lines without a colon are skipped,
  // and a repeated header name keeps its last value.
  for (std::size_t at = line_end + 2; at < r.head.size();) {
    const std::size_t end = r.head.find("\r\n", at);
    const std::string line = r.head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    r.headers[lower(line.substr(0, colon))] = value;
  }
}

}  // namespace

HttpReceiver::HttpReceiver(std::string status_line, std::string body) {
  reply_.status_line = std::move(status_line);
  reply_.body = std::move(body);
  // Binding port 0 lets the kernel choose a free port, which getsockname then reads back into
  // `addr`.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("HttpReceiver: no loopback port");
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts only after the socket listens and `port_` is set.
  thread_ = std::thread([this] { serve(); });
}

HttpReceiver::~HttpReceiver() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // The thread is joined before the listening socket is closed, so serve() does not poll a closed
  // descriptor.
  thread_.join();
  ::close(fd_);
}

std::string HttpReceiver::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpReceiver::reply_with(std::string status_line, std::string body, std::string content_type) {
  std::lock_guard lock(mu_);
  reply_.status_line = std::move(status_line);
  reply_.body = std::move(body);
  reply_.content_type = std::move(content_type);
}

void HttpReceiver::delay_replies(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  reply_.delay = delay;
}

std::vector<HttpReceiver::Received> HttpReceiver::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

bool HttpReceiver::wait_for(std::size_t n, std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return received_.size() >= n; });
}

bool HttpReceiver::stopping() const {
  std::lock_guard lock(mu_);
  return stop_;
}

void HttpReceiver::serve() {
  while (!stopping()) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms timeout bounds how long serve() takes to notice `stop_`.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    handle(conn);
    ::close(conn);
  }
}

void HttpReceiver::handle(int conn) {
  std::string data;
  std::size_t end = std::string::npos;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    // Each call asks for at least one more byte, but recv may return more, so `data` can already
    // hold part of the body.
    if (!read_until(conn, data, data.size() + 1)) return;
  }
  Received r;
  r.head = data.substr(0, end + 2);
  parse_head(r);
  const auto length = r.headers.find("content-length");
  const std::size_t body_at = end + 4;
  // Without Content-Length the body is taken as empty.
  const std::size_t want = length == r.headers.end() ? 0 : std::stoul(length->second);
  if (!read_until(conn, data, body_at + want)) return;
  r.body = data.substr(body_at, want);

  Reply reply;
  {
    std::unique_lock lock(mu_);
    // The request is kept and announced before any reply goes out, so a client holding its reply
    // always finds its request.
    received_.push_back(std::move(r));
    cv_.notify_all();
    // The reply is copied under the lock, so a reply_with() during the delay affects only later
    // requests.
    reply = reply_;
    cv_.wait_for(lock, reply.delay, [this] { return stop_; });
    // When stopping, the connection closes with no reply sent.
    if (stop_) return;
  }
  std::string out = reply.status_line + "\r\n";
  if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += reply.body;
  send_all(conn, out);
  ::shutdown(conn, SHUT_WR);
}

}  // namespace hosting::testing
