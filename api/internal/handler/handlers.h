#pragma once

#include <memory>

#include "api/internal/svc/service_context.h"
#include "hosting/http/handler.h"

// The handler constructors, one per route: each returns a new request
// handler that holds the ServiceContext it was given.
namespace tolvaran::handler {

using ContextPtr = std::shared_ptr<const svc::ServiceContext>;

hosting::http::Handler clueAddHandler(ContextPtr svc_ctx);
hosting::http::Handler saleChanceAddHandler(ContextPtr svc_ctx);
hosting::http::Handler infoOperateHandler(ContextPtr svc_ctx);
hosting::http::Handler companyOperateHandler(ContextPtr svc_ctx);
hosting::http::Handler transferHandler(ContextPtr svc_ctx);
hosting::http::Handler ignoreOperateHandler(ContextPtr svc_ctx);
hosting::http::Handler infoEmployinfoHandler(ContextPtr svc_ctx);
hosting::http::Handler customAddHandler(ContextPtr svc_ctx);

}  // namespace tolvaran::handler
