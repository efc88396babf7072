/*
 * A test HTTP peer on loopback for client code. The constructor opens a listening socket on a port
 * the system picks and starts a thread running serve. serve polls the socket in 50 ms slices,
 * checking stop_ between slices, and handles one connection at a time on that thread. handle reads
 * the head and the Content-Length body, records them in received_ under mu_, then waits on cv_ for
 * the delay before replying. The destructor sets stop_ under the same lock and notifies cv_, so a
 * pending delay ends early, then joins the thread before closing the socket.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hosting::testing {

// A loopback HTTP receiver for client tests: it accepts one connection at a
// time, reads one request (headers and a Content-Length body), keeps it,
// waits `delay` (cut short when the receiver goes away), answers with the
// given status line and closes. Every wait is bounded, so a broken client
// fails its test instead of hanging it.
class LocalReceiver {
 public:
  // head ends with the CR LF of the last header line but not the blank line after it, so a search
  // for "\r\nName: value\r\n" also matches the last header.
  struct Received {
    std::string head;  // request line and headers, up to the empty line
    std::string body;
  };

  explicit LocalReceiver(std::string status_line,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : status_line_(std::move(status_line)), delay_(delay) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The zeroed sin_port asks for any free port, which getsockname then reports.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, once fd_ and port_ hold their final values, because serve uses fd_.
    thread_ = std::thread([this] { serve(); });
  }

  ~LocalReceiver() {
    {
      std::lock_guard lock(mu_);
      // stop_ is set under mu_ so a handle blocked in wait_for cannot miss it between checking the
      // predicate and waiting.
      stop_ = true;
    }
    cv_.notify_all();
    // The join comes before the close because the serving thread polls and accepts on fd_ until it
    // sees stop_.
    thread_.join();
    ::close(fd_);
  }

  LocalReceiver(const LocalReceiver&) = delete;
  LocalReceiver& operator=(const LocalReceiver&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/report") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // A copy is taken under the lock, so callers can read it while the serving thread appends.
  std::vector<Received> received() const {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  bool stopping() const {
    std::lock_guard lock(mu_);
    return stop_;
  }

  // Reads until `have` holds `needed` bytes, or gives up after 5 seconds.
  static bool read_until(int fd, std::string& have, std::size_t needed) {
    // One 5-second deadline covers the whole read, however many recv calls it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buf[4096];
    while (have.size() < needed) {
      pollfd p{fd, POLLIN, 0};
      // poll waits at most 50 ms at a time, so the deadline is checked even when no data comes. A
      // poll error ends the read.
      if (std::chrono::steady_clock::now() >= deadline || ::poll(&p, 1, 50) < 0) return false;
      // POLLHUP is accepted as well, so a peer that hung up reaches recv, which then returns 0 and
      // ends the read.
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // 0 means end of stream and a negative value means an error; either way the request is
      // abandoned and nothing is recorded.
      if (n <= 0) return false;
      have.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  static std::size_t content_length(const std::string& head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Searching from "\r\n" matches the name only at the start of a header line. Lowercasing first
    // makes the match case-insensitive. 17 is the length of "\r\ncontent-length:", and stoul skips
    // the spaces after the colon.
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(lower.substr(at + 17));
  }

  void handle(int conn) {
    std::string data;
    std::size_t end = std::string::npos;
    // Asking for one byte more than is held returns after any single recv, so the blank line is
    // looked for again after every chunk received.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!read_until(conn, data, data.size() + 1)) return;
    }
    Received r;
    r.head = data.substr(0, end + 2);
    // body_at skips the four bytes of the blank line. For "POST / HTTP/1.1\r\n\r\n", end is 15 and
    // the body starts at 19.
    const std::size_t body_at = end + 4;
    if (!read_until(conn, data, body_at + content_length(r.head))) return;
    // Any bytes past the declared length that came in the same reads are kept in the body too.
    r.body = data.substr(body_at);
    {
      std::unique_lock lock(mu_);
      received_.push_back(std::move(r));
      // The predicate form returns once the delay passes or stop_ is set. With the default zero
      // delay it returns at once.
      cv_.wait_for(lock, delay_, [this] { return stop_; });
      // When stopping, no reply is sent and serve just closes the connection.
      if (stop_) return;
    }
    // Every reply has the fixed two-byte body "ok". The send uses MSG_NOSIGNAL, so a client that
    // already left gives an error return instead of SIGPIPE.
    const std::string reply = status_line_ + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  void serve() {
    while (!stopping()) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop see stop_ soon after the destructor sets it, even when no
      // client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // Handled inline, so a second client waits in the listen backlog until this one is finished.
      handle(conn);
      ::close(conn);
    }
  }

  const std::string status_line_;
  const std::chrono::milliseconds delay_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<Received> received_;
  std::thread thread_;
};

}  // namespace hosting::testing
