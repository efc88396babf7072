/*
 * Builds the handler that binds each request into a SaleChanceReq and passes it to
 * logic::sale_chance_add.
 */
#include "api/internal/handler/handlers.h"
#include "api/internal/handler/operation_handler.h"
#include "api/internal/logic/operations.h"

namespace tolvaran::handler {

hosting::http::Handler saleChanceAddHandler(ContextPtr svc_ctx) {
  return operation_handler<types::SaleChanceReq, &logic::sale_chance_add>(std::move(svc_ctx));
}

}  // namespace tolvaran::handler
