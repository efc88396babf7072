#pragma once

#include <string>

#include "hosting/http/response_writer.h"

namespace hosting::http {

// The server's reply writer: holds status, headers and body in memory until
// the handler returns. Also the writer to drive handlers and stages with in
// tests, without a socket.
//
// 1xx codes are not final statuses and are not recorded (no informational
// replies are sent); 204 and 304 take no body.
class BufferedResponseWriter final : public ResponseWriter {
 public:
  Headers& header() override { return headers_; }
  void write_header(int code) override;
  WriteResult write(std::string_view bytes) override;

  // The status to send: the first one written, else 200.
  int status() const noexcept { return status_; }
  bool status_written() const noexcept { return status_written_; }
  const Headers& headers() const noexcept { return headers_; }
  const std::string& body() const noexcept { return body_; }

  // Keeps the first `size` bytes of the body and gives back the memory of
  // the rest.
  void cut_body(std::size_t size);

  // Empties the writer for the next request, keeping its allocations when
  // they are small: a connection that has sent one large reply does not
  // hold its memory through every later request.
  void reset();

 private:
  static constexpr std::size_t kKeepAbove = 64 * 1024;
  static constexpr std::size_t kTailRoom = 64;

  Headers headers_;
  std::string body_;
  int status_ = 200;
  bool status_written_ = false;
};

// True when a reply with this status may carry a body.
bool status_allows_body(int code) noexcept;

}  // namespace hosting::http
