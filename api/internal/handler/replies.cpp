#include "api/internal/handler/replies.h"

#include <string>

#include "hosting/logging/logger.h"
#include "hosting/pipeline/late_write.h"

namespace tolvaran::handler {

void write_error(hosting::http::ResponseWriter& w, const hosting::Error& error) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.write_header(400);
  std::string body;
  body.reserve(error.text().size() + 1);
  body += error.text();
  body += '\n';
  w.write(body);
}

void write_json(hosting::http::ResponseWriter& w, int status, std::string_view encoded) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.write_header(status);
  hosting::http::WriteResult result = w.write(encoded);
  if (result.error) {
    if (result.error != hosting::pipeline::DeadlineErrc::late_write) {
      hosting::logging::errorf("write response failed, error: {}", result.error.message());
    }
  } else if (result.written < encoded.size()) {
    hosting::logging::errorf("actual bytes: {}, written bytes: {}", encoded.size(), result.written);
  }
}

void ok_json(hosting::http::ResponseWriter& w) { write_json(w, 200, "null"); }

}  // namespace tolvaran::handler
