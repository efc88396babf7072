#pragma once

#include <string_view>

#include "hosting/common/error.h"
#include "hosting/http/response_writer.h"

// The two replies a handler gives.
namespace tolvaran::handler {

// Status 400 with "text/plain; charset=utf-8", "X-Content-Type-Options:
// nosniff" and the error's text and a newline as the body. Writes no log
// entry of its own: the access log already records the request.
void write_error(hosting::http::ResponseWriter& w, const hosting::Error& error);

// `status` with "application/json; charset=utf-8" and `encoded` (JSON text)
// as the body. A failed write is logged as an error entry, except one
// refused because the request deadline has already answered; a write that
// takes fewer bytes than given is logged too. The reply is not changed.
void write_json(hosting::http::ResponseWriter& w, int status, std::string_view encoded);

// The success reply of every operation: status 200 and the encoding of an
// absent reply value, the four bytes null without a newline.
void ok_json(hosting::http::ResponseWriter& w);

}  // namespace tolvaran::handler
