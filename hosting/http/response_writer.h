#pragma once

#include <cstddef>
#include <string_view>
#include <system_error>

#include "hosting/http/headers.h"

namespace hosting::http {

// Errors a body write can report, whichever writer or decorator refuses it
// (compare by identity: `result.error == WriteErrc::...`).
enum class WriteErrc {
  // The reply's status (204, 304) carries no body.
  body_not_allowed = 1,
  // The request deadline has answered in the handler's place; this write
  // reached nobody. Expected of slow handlers, so callers do not log it.
  late_write = 2,
};
const std::error_category& write_category() noexcept;
inline std::error_code make_error_code(WriteErrc e) noexcept {
  return {static_cast<int>(e), write_category()};
}

struct WriteResult {
  std::size_t written = 0;
  std::error_code error;
};

// What a handler writes its reply to. The server's writer buffers the whole
// reply and frames it (status line, Date, Content-Length) after the handler
// has returned; decorators wrap a writer and pass calls on.
//
// Contract of the server's writer, which decorators keep:
// - `header()` is the reply's header set; what it holds when the handler
//   returns is what is sent.
// - `write_header(code)`: the first final status wins; later calls change
//   nothing. A code outside 100..999 is a programming error and throws
//   std::invalid_argument ("invalid WriteHeader code %d").
// - `write(bytes)`: implies status 200 when none was written.
// Thread safety: a writer belongs to one request and is used on its
// connection's thread.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& header() = 0;
  virtual void write_header(int code) = 0;
  virtual WriteResult write(std::string_view bytes) = 0;
};

}  // namespace hosting::http

template <>
struct std::is_error_code_enum<hosting::http::WriteErrc> : std::true_type {};
