#pragma once

#include <source_location>
#include <string_view>

#include "hosting/http/response_writer.h"

// Reply helpers shared by the framework's own replies and the service's
// handlers, so content types and write-failure entries are set in one place.
namespace hosting::http {

// `status` with "Content-Type: text/plain; charset=utf-8" and
// "X-Content-Type-Options: nosniff" (both set before the status goes out),
// then `body` as given. A failed write is not logged: the access log already
// records the request.
void write_text_reply(ResponseWriter& w, int status, std::string_view body);

// `status` with "Content-Type: application/json; charset=utf-8" and
// `encoded` (JSON text) as the body. A failed write is logged as an error
// entry "write response failed, error: %s" through the process-wide logger,
// except one refused because the request deadline has already answered
// (WriteErrc::late_write); a write that takes fewer bytes than given is
// logged as "actual bytes: %d, written bytes: %d". The entries name `where`
// as their caller. The reply is not changed.
void write_json(ResponseWriter& w, int status, std::string_view encoded,
                std::source_location where = std::source_location::current());

}  // namespace hosting::http
