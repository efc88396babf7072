/*
 * Implements a loopback test client that writes raw bytes and reads replies under deadlines, plain
 * or over TLS. send pushes all bytes out, or stops quietly once the peer is gone. fill appends
 * whatever arrives to pending_, and read_until, read_response and wait_closed consume that buffer.
 * eof_ latches the end of the stream, so no read runs after it. HeldPort occupies a kernel-chosen
 * loopback port with a listening socket until it is destroyed.
 */
#include "tests/hosting/http/raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace hosting::testing {

// A linear scan with exact, case-sensitive names, so a repeated header yields its first value.
std::optional<std::string> RawResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

namespace {

SSL_CTX* client_context() {
  // A function-local static is built once per process, and all TLS clients share this context
  // without freeing it.
  static SSL_CTX* ctx = [] {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a server that has
    // closed must show as a failed write, not end the test binary.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c == nullptr) throw std::runtime_error("cannot make a TLS client context");
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    return c;
  }();
  return ctx;
}

}  // namespace

// Only a failed socket() throws. A failed connect leaves fd_ at -1, so the caller sees connected()
// as false.
RawClient::RawClient(std::uint16_t port, Wire wire) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (wire == Wire::plain) return;
  // TLS works on a non-blocking socket so that every wait keeps its bound.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  ssl_ = SSL_new(client_context());
  SSL_set_fd(ssl_, fd_);
  // One deadline covers all handshake retries together, not each one.
  auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    int r = SSL_connect(ssl_);
    if (r == 1) return;
    int err = SSL_get_error(ssl_, r);
    if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) ||
        !wait_ready(deadline, err == SSL_ERROR_WANT_WRITE)) {
      ERR_clear_error();
      // close() clears both ssl_ and fd_, so a failed handshake reads as not connected().
      close();
      return;
    }
  }
}

RawClient::~RawClient() { close(); }

// The source is left with fd_ -1 and ssl_ null, so its destructor releases nothing.
RawClient::RawClient(RawClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      pending_(std::move(other.pending_)),
      eof_(other.eof_) {}

void RawClient::close() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The remaining time is recomputed on each pass, so EINTR retries never extend the bound. Under a
// millisecond left truncates to 0 and counts as time-out. POLLIN is always requested, because a
// TLS write can also need to read.
bool RawClient::wait_ready(std::chrono::steady_clock::time_point deadline, bool write) const {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, static_cast<short>(write ? POLLIN | POLLOUT : POLLIN), 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // A time-out (0) or another poll error gives false. Hang-up or error events count as ready, so
    // the next SSL call reports them.
    return r > 0;
  }
}

void RawClient::send(std::string_view bytes) {
  if (ssl_ != nullptr) {
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!bytes.empty()) {
      std::size_t n = 0;
      int r = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n);
      if (r == 1) {
        // Advancing by n handles a write that took only part of the bytes.
        bytes.remove_prefix(n);
        continue;
      }
      int err = SSL_get_error(ssl_, r);
      if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) ||
          !wait_ready(deadline, err == SSL_ERROR_WANT_WRITE)) {
        ERR_clear_error();
        return;  // the server closed; the reads will show it
      }
    }
    return;
  }
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on the plain path.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the server closed; the reads will show it
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void RawClient::shutdown_write() {
  // The close_notify must go out before the TCP half-close, which would stop TLS from writing it.
  if (ssl_ != nullptr) SSL_shutdown(ssl_);
  ::shutdown(fd_, SHUT_WR);
}

bool RawClient::fill(std::chrono::steady_clock::time_point deadline) {
  // Once eof_ is set, fill never reads again.
  if (eof_ || fd_ < 0) return false;
  if (ssl_ != nullptr) {
    for (;;) {
      char buf[65536];
      std::size_t n = 0;
      // TLS may already hold decrypted bytes, so the read comes before any poll.
      int r = SSL_read_ex(ssl_, buf, sizeof buf, &n);
      if (r == 1) {
        pending_.append(buf, n);
        return true;
      }
      int err = SSL_get_error(ssl_, r);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (!wait_ready(deadline, err == SSL_ERROR_WANT_WRITE)) return false;
        continue;
      }
      // The peer's close_notify, or the connection's end without one.
      ERR_clear_error();
      // Any other error, including a reset, counts as the end of the stream.
      eof_ = true;
      return false;
    }
  }
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[65536];
    // poll reported readiness, so this blocking recv gets data or the end at once.
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Both 0 (an orderly close) and an error such as a reset latch eof_, so wait_closed treats a
    // reset as a close.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<std::string> RawClient::read_until(std::string_view marker,
                                                 std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Example: with pending_ "ab\r\n\r\ncd" and marker "\r\n\r\n", at is 2, the result is the 6
    // bytes "ab\r\n\r\n", and "cd" stays buffered.
    std::size_t at = pending_.find(marker);
    if (at != std::string::npos) {
      std::string out = pending_.substr(0, at + marker.size());
      pending_.erase(0, at + marker.size());
      return out;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<RawResponse> RawClient::read_response(bool head, std::chrono::milliseconds bound) {
  // This deadline is taken before the head is read, so the head and the body share one bound.
  auto deadline = std::chrono::steady_clock::now() + bound;
  auto head_text = read_until("\r\n\r\n", bound);
  if (!head_text) return std::nullopt;
  RawResponse out;
  std::string_view text = *head_text;
  std::size_t eol = text.find("\r\n");
  std::string_view status_line = text.substr(0, eol);
  // "HTTP/1.1 200" is 12 characters: the code is at offsets 9–11 and the reason starts at 13. For
  // "HTTP/1.1 404 Not Found" that gives 404 and "Not Found". The min keeps the substr in range
  // when there is no reason.
  if (status_line.size() < 12 || status_line.substr(0, 5) != "HTTP/") return std::nullopt;
  out.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
  out.reason = std::string(status_line.substr(std::min<std::size_t>(13, status_line.size())));
  text.remove_prefix(eol + 2);
  while (!text.empty()) {
    eol = text.find("\r\n");
    std::string_view line = text.substr(0, eol);
    // head_text ends in "\r\n\r\n", so every line found has a terminator and the empty line ends
    // the loop.
    text.remove_prefix(eol + 2);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    // Without a colon, npos+1 wraps to 0, so both the name and the value become the whole line.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // Replies to HEAD, 1xx, 204 and 304 carry no body.
  bool has_body = !head && out.status >= 200 && out.status != 204 && out.status != 304;
  if (!has_body) return out;
  if (auto length = out.header("Content-Length")) {
    // Text that is not a number parses as 0, which gives an empty body.
    std::size_t n = std::strtoull(length->c_str(), nullptr, 10);
    while (pending_.size() < n) {
      if (!fill(deadline)) return std::nullopt;
    }
    out.body = pending_.substr(0, n);
    // Bytes past n stay in pending_ for the next reply on the same connection.
    pending_.erase(0, n);
    return out;
  }
  // Without a length the body runs to the end of the stream. A time-out still returns what arrived
  // rather than none.
  while (fill(deadline)) {
  }
  out.body = std::move(pending_);
  // The moved-from string's state is unspecified, so it is cleared explicitly.
  pending_.clear();
  return out;
}

bool RawClient::wait_closed(std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (fill(deadline)) {
  }
  // A time-out leaves eof_ false. Bytes read meanwhile stay in pending_.
  return eof_;
}

HeldPort::HeldPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from value-initialisation, so bind picks a free one and getsockname reads it
  // back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The socket listens so that the port is actually in use. A failed socket() short-circuits
  // straight to the throw.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, 1) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot hold a loopback port");
  }
  port_ = ntohs(addr.sin_port);
}

// Closing the listener frees the port for reuse.
HeldPort::~HeldPort() { ::close(fd_); }

}  // namespace hosting::testing
