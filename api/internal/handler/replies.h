#pragma once

#include "hosting/common/error.h"
#include "hosting/http/response_writer.h"

// The two replies a handler gives.
namespace tolvaran::handler {

// Status 400 as plain text (hosting::http::write_text_reply) with the
// error's text and a newline as the body. Writes no log entry of its own:
// the access log already records the request.
void write_error(hosting::http::ResponseWriter& w, const hosting::Error& error);

// The success reply of every operation: status 200 and the encoding of an
// absent reply value, the four bytes null without a newline, written as JSON
// (hosting::http::write_json, which logs a failed write).
void ok_json(hosting::http::ResponseWriter& w);

}  // namespace tolvaran::handler
