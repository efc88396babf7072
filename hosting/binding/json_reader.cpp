#include "hosting/binding/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>

#include "hosting/binding/json_events.h"
#include "hosting/common/scope_exit.h"

namespace hosting::binding {

Result<Value> read_json(std::string_view text) {
  using json_events::Stacks;
  using json_events::TreeBuilder;
  // Never re-entered on one thread: the builder calls nothing that reads JSON.
  thread_local Stacks stacks;
  ScopeExit reset_on_exit([&] { stacks.reset(); });

  boost::json::basic_parser<TreeBuilder> parser(json_events::parse_options(), stacks);
  json_events::error_code ec;
  // With more=false the parser stops after the first complete value and
  // reports no error for whatever follows it.
  parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return json_events::decoder_error(ec);
  return parser.handler().take_result();
}

}  // namespace hosting::binding
