#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hosting::tracing::testing {

// A loopback HTTP/1.1 peer that keeps every request it receives and answers
// each with a fixed status and no body, closing the connection after it.
// Enough for a client that sends a Content-Length body.
class HttpReceiver {
 public:
  struct Received {
    std::string request_line;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };

  explicit HttpReceiver(int status = 202, std::string reason = "Accepted")
      : status_(status), reason_(std::move(reason)) {
    // sin_port stays zero from value-initialisation, so the kernel picks a free port, and
    // getsockname reads it back. If any of socket, bind, listen or getsockname fails, port_ stays
    // 0.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    // The thread starts last, so fd_ and port_ are already set when serve reads them.
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpReceiver() {
    // serve sees stop_ within one 20 ms poll. If a connection is being handled, the join can wait
    // until handle returns, which may take up to 5 s per read.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Returns a copy, so the caller can inspect it without holding mu_.
  std::vector<Received> received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  // The predicate is checked under mu_ after each notify. Returns false if fewer than n requests
  // were recorded within bound.
  bool wait_for(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return received_.size() >= n; });
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout is what lets the loop recheck stop_ while no client connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      handle(conn);
      ::close(conn);
    }
  }

  void handle(int conn) {
    std::string data;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    for (;;) {
      // The request is complete once the blank line is found and the body is in. For example,
      // head_end 100 and want 42 need 100 + 4 + 42 = 146 bytes.
      if (head_end != std::string::npos && data.size() >= head_end + 4 + want) break;
      pollfd p{conn, POLLIN, 0};
      // On 5 s of silence, or when the peer closes early, the connection is dropped with no reply
      // and nothing recorded.
      if (::poll(&p, 1, 5000) <= 0) return;
      ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos &&
          (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        // Lower-casing keeps the length, so pos is also an index into data. The leading CRLF means
        // only a header line can match. The offset 17 is the length of the searched text, and
        // stoul skips the spaces before the digits.
        auto pos = lower(data.substr(0, head_end)).find("\r\ncontent-length:");
        if (pos != std::string::npos) want = std::stoul(data.substr(pos + 17));
      }
    }
    Received r;
    std::size_t line_end = data.find("\r\n");
    r.request_line = data.substr(0, line_end);
    // Each line between the request line and head_end is split at its first colon. Leading spaces
    // are stripped from the value, and a repeated name keeps only its last value.
    for (std::size_t at = line_end + 2; at < head_end;) {
      std::size_t end = data.find("\r\n", at);
      std::string line = data.substr(at, end - at);
      auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers[lower(line.substr(0, colon))] = value;
      at = end + 2;
    }
    // Exactly want bytes are kept; anything the client sent past the body is discarded.
    r.body = data.substr(head_end + 4, want);
    std::string reply = "HTTP/1.1 " + std::to_string(status_) + " " + reason_ +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::write(conn, reply.data(), reply.size());
    // The record is added under mu_ and all wait_for callers are woken.
    std::lock_guard lock(mu_);
    received_.push_back(std::move(r));
    cv_.notify_all();
  }

  static std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower on a negative char is undefined.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  int status_;
  std::string reason_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the destructor writes it while the serve thread reads it.
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> received_;
  std::thread thread_;
};

}  // namespace hosting::tracing::testing
