#include "hosting/exposition/default_route_table.h"

#include <stdexcept>

#include "hosting/profiling/debug_pages.h"
#include "hosting/profiling/pprof_handlers.h"

namespace hosting::exposition {

http::RouteTable& default_route_table() {
  static http::RouteTable* table = [] {
    auto* t = new http::RouteTable();
    // An empty table takes these distinct patterns; a refusal would be a
    // programming error, not a run-time condition.
    if (Status refused = profiling::add_pprof_routes(*t)) throw std::logic_error(refused->text());
    if (Status refused = profiling::add_debug_pages(*t)) throw std::logic_error(refused->text());
    return t;
  }();
  return *table;
}

}  // namespace hosting::exposition
