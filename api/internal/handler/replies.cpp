#include "api/internal/handler/replies.h"

#include "hosting/http/replies.h"

namespace tolvaran::handler {

// The text and its newline as two writes: a decoding failure's text can
// run to megabytes, which a joined copy would double.
void write_error(hosting::http::ResponseWriter& w, const hosting::Error& error) {
  hosting::http::write_text_reply(w, 400, error.text());
  w.write("\n");
}

void ok_json(hosting::http::ResponseWriter& w) { hosting::http::write_json(w, 200, "null"); }

}  // namespace tolvaran::handler
