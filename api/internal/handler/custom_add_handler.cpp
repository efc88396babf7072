/*
 * Builds the handler that binds each request into a CustomAddReq and passes it to
 * logic::custom_add.
 */
#include "api/internal/handler/handlers.h"
#include "api/internal/handler/operation_handler.h"
#include "api/internal/logic/operations.h"

namespace tolvaran::handler {

hosting::http::Handler customAddHandler(ContextPtr svc_ctx) {
  return operation_handler<types::CustomAddReq, &logic::custom_add>(std::move(svc_ctx));
}

}  // namespace tolvaran::handler
