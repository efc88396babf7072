/*
 * Gives every one of the eight operations an empty body. A request that binds is accepted without
 * anything being read or changed, so the handler's success reply follows at once.
 */
#include "api/internal/logic/operations.h"

namespace tolvaran::logic {

void clue_add(const svc::ServiceContext&, const types::ClueAddReq&) {}
void sale_chance_add(const svc::ServiceContext&, const types::SaleChanceReq&) {}
void info_operate(const svc::ServiceContext&, const types::InfoOperateReq&) {}
void company_operate(const svc::ServiceContext&, const types::CompanyOperateReq&) {}
void transfer(const svc::ServiceContext&, const types::TransferReq&) {}
void ignore_operate(const svc::ServiceContext&, const types::IgnoreOperateReq&) {}
void info_employinfo(const svc::ServiceContext&, const types::InfoEmployinfoReq&) {}
void custom_add(const svc::ServiceContext&, const types::CustomAddReq&) {}

}  // namespace tolvaran::logic
