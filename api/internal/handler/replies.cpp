#include "api/internal/handler/replies.h"

#include <string>

#include "hosting/http/replies.h"

namespace tolvaran::handler {

void write_error(hosting::http::ResponseWriter& w, const hosting::Error& error) {
  std::string body;
  body.reserve(error.text().size() + 1);
  body += error.text();
  body += '\n';
  hosting::http::write_text_reply(w, 400, body);
}

void ok_json(hosting::http::ResponseWriter& w) { hosting::http::write_json(w, 200, "null"); }

}  // namespace tolvaran::handler
