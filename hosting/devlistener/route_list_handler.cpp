/*
 * Renders the registered patterns as a JSON array; the handler keeps the shared list and renders
 * it afresh on every request.
 */
#include "hosting/devlistener/route_list_handler.h"

#include "hosting/logging/line_encoder.h"

namespace hosting::devlistener {

std::string route_list_json(const std::vector<std::string>& patterns) {
  std::string out = "[";
  // Commas go only between elements: {"/", "/health"} gives ["/","/health"] and a newline;
  // escaping is left to append_json_string.
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) out.push_back(',');
    logging::append_json_string(out, patterns[i]);
  }
  out += "]\n";
  return out;
}

http::Handler route_list_handler(std::shared_ptr<const std::vector<std::string>> patterns) {
  return [patterns = std::move(patterns)](http::ResponseWriter& w,
                                          http::Request&) -> http::Task<void> {
    w.write(route_list_json(*patterns));
    co_return;
  };
}

}  // namespace hosting::devlistener
