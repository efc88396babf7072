/*
 * Pairs each POST path with its handler, all built around the same shared ServiceContext. It then
 * passes the whole table to the server in a single call.
 */
#include "api/internal/handler/routes.h"

namespace tolvaran::handler {

// Each constructor takes its own copy of the pointer, so the context stays alive as long as any of
// the eight handlers does.
std::vector<hosting::server::Route> route_table(const ContextPtr& svc_ctx) {
  // Braced initialisation runs the constructors in table order.
  return {
      {"POST", "/tolvaran/clue/add", clueAddHandler(svc_ctx)},
      {"POST", "/tolvaran/saleChance/add", saleChanceAddHandler(svc_ctx)},
      {"POST", "/tolvaran/infoEmploy/operate", infoOperateHandler(svc_ctx)},
      {"POST", "/tolvaran/companyEmploy/operate", companyOperateHandler(svc_ctx)},
      {"POST", "/tolvaran/information/transfer", transferHandler(svc_ctx)},
      {"POST", "/tolvaran/ignore/operate", ignoreOperateHandler(svc_ctx)},
      {"POST", "/tolvaran/infoEmploy/info", infoEmployinfoHandler(svc_ctx)},
      {"POST", "/tolvaran/custom/add", customAddHandler(svc_ctx)},
  };
}

void RegisterHandlers(hosting::server::Server& server, const ContextPtr& svc_ctx) {
  server.add_routes(route_table(svc_ctx));
}

}  // namespace tolvaran::handler
