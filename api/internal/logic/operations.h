#pragma once

#include "api/internal/svc/service_context.h"
#include "api/internal/types/types.h"

// The operations' own logic, one function per operation, called by its
// handler once the request has bound. The service's operations produce no
// reply record and no error: every bound request is answered with the JSON
// null whatever it carries, so none of these functions has work to do. They
// keep the place where an operation's work belongs, apart from transport.
//
// Thread safety: they read nothing shared but the ServiceContext, which
// nobody writes after start-up.
namespace tolvaran::logic {

void clue_add(const svc::ServiceContext& svc_ctx, const types::ClueAddReq& req);
void sale_chance_add(const svc::ServiceContext& svc_ctx, const types::SaleChanceReq& req);
void info_operate(const svc::ServiceContext& svc_ctx, const types::InfoOperateReq& req);
void company_operate(const svc::ServiceContext& svc_ctx, const types::CompanyOperateReq& req);
void transfer(const svc::ServiceContext& svc_ctx, const types::TransferReq& req);
void ignore_operate(const svc::ServiceContext& svc_ctx, const types::IgnoreOperateReq& req);
void info_employinfo(const svc::ServiceContext& svc_ctx, const types::InfoEmployinfoReq& req);
void custom_add(const svc::ServiceContext& svc_ctx, const types::CustomAddReq& req);

}  // namespace tolvaran::logic
