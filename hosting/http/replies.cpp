/*
 * Sets the content headers before write_header sends the status, then writes the body; write_json
 * reports failed or short writes through the logger, naming the caller's location.
 */
#include "hosting/http/replies.h"

#include <fmt/format.h>

#include "hosting/logging/logger.h"

namespace hosting::http {

void write_text_reply(ResponseWriter& w, int status, std::string_view body) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.write_header(status);
  w.write(body);
}

void write_json(ResponseWriter& w, int status, std::string_view encoded,
                std::source_location where) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.write_header(status);
  WriteResult result = w.write(encoded);
  if (result.error) {
    if (result.error != WriteErrc::late_write) {
      logging::error(fmt::format("write response failed, error: {}", result.error.message()),
                     where);
    }
  } else if (result.written < encoded.size()) {
    logging::error(
        fmt::format("actual bytes: {}, written bytes: {}", encoded.size(), result.written), where);
  }
}

}  // namespace hosting::http
