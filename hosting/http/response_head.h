#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "hosting/http/buffered_response_writer.h"

namespace hosting::http {

enum class ConnectionToken { none, close, keep_alive };

struct HeadOptions {
  bool head_request = false;  // the reply to HEAD carries no body
  ConnectionToken connection = ConnectionToken::none;
  std::string_view date;  // the Date value, unless the handler set one
};

// Appends the status line and header block of a buffered reply to `out`,
// ending with the empty line. The server owns the framing: the handler's
// Content-Length, Transfer-Encoding and Connection are replaced by its own
// (a HEAD reply with an empty buffered body keeps the handler's
// Content-Length, as it announces the GET body). Header names that are not
// tokens are left out and CR/LF inside values become spaces, so a handler
// cannot split the reply.
void append_response_head(std::string& out, const BufferedResponseWriter& reply,
                          const HeadOptions& options);

// Whether the handler asked for the connection to close after this reply.
bool reply_asks_close(const Headers& headers);

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::string http_date(std::chrono::system_clock::time_point t);

// The reason phrase of a status, "status code %d" when it has none.
std::string status_reason(int code);

}  // namespace hosting::http
