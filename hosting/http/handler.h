#pragma once

#include <functional>

#include "hosting/http/request.h"
#include "hosting/http/response_writer.h"
#include "hosting/http/task.h"

namespace hosting::http {

// A request handler, also the shape of a composed pipeline: it writes the
// reply to the writer and returns when it is done. A thrown exception is an
// uncaught failure: the server closes the connection without a reply.
using Handler = std::function<Task<void>(ResponseWriter&, Request&)>;

}  // namespace hosting::http
