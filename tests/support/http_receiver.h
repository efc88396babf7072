#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hosting::testing {

// A loopback HTTP/1.1 peer for the tests of HTTP clients (the report
// poster, the trace exporters, the service's own export): it takes one
// connection at a time, reads one request (head and Content-Length body),
// keeps it, answers with the reply set beforehand and closes. A request is
// kept before it is answered, so a client that has its reply finds its
// request in received(). Every wait is bounded, so a broken client fails
// its test instead of hanging it.
class HttpReceiver {
 public:
  struct Received {
    std::string head;          // request line and headers, each with its CRLF
    std::string request_line;  // e.g. "POST /v1/traces HTTP/1.1"
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };

  // Answers every request with `status_line` and `body` until reply_with()
  // sets another reply.
  explicit HttpReceiver(std::string status_line = "HTTP/1.1 200 OK", std::string body = {});
  ~HttpReceiver();
  HttpReceiver(const HttpReceiver&) = delete;
  HttpReceiver& operator=(const HttpReceiver&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/report") const;

  // The reply to the requests that arrive from now on; no Content-Type
  // header when `content_type` is empty.
  void reply_with(std::string status_line, std::string body = {}, std::string content_type = {});
  // Waits `delay` before each reply (cut short when the receiver goes away).
  void delay_replies(std::chrono::milliseconds delay);
  std::vector<Received> received() const;
  // Waits, bounded, until at least `n` requests arrived.
  bool wait_for(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10));

 private:
  void serve();
  void handle(int conn);
  bool stopping() const;

  struct Reply {
    std::string status_line;
    std::string body;
    std::string content_type;
    std::chrono::milliseconds delay{0};
  };

  int fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  Reply reply_;
  std::vector<Received> received_;
  std::thread thread_;
};

}  // namespace hosting::testing
