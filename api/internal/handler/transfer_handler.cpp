/*
 * Builds the handler that binds each request into a TransferReq and passes it to logic::transfer.
 */
#include "api/internal/handler/handlers.h"
#include "api/internal/handler/operation_handler.h"
#include "api/internal/logic/operations.h"

namespace tolvaran::handler {

hosting::http::Handler transferHandler(ContextPtr svc_ctx) {
  return operation_handler<types::TransferReq, &logic::transfer>(std::move(svc_ctx));
}

}  // namespace tolvaran::handler
