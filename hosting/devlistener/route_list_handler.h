#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hosting/http/handler.h"

namespace hosting::devlistener {

// The JSON array of `patterns` (in their order) and one newline, for any
// method; "<", ">" and "&" are written as \u003c, \u003e and \u0026. The
// handler reads the list on every request, so its owner may finish filling
// it after registering the handler, as long as that happens before serving.
http::Handler route_list_handler(std::shared_ptr<const std::vector<std::string>> patterns);

// The body of that reply.
std::string route_list_json(const std::vector<std::string>& patterns);

}  // namespace hosting::devlistener
