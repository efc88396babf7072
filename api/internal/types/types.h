#pragma once

#include <cstdint>
#include <string>

#include "hosting/binding/record_info.h"
#include "hosting/binding/value.h"
#include "hosting/common/text_list.h"

// The request records of the eight operations and the one reply record.
// Each request record is allocated zero-valued per request, filled by the
// request binder and dropped with the request; records are never shared.
namespace tolvaran::types {

// The identity headers that open every request record.
struct IdentityHeaders {
  std::string AppId;
  std::int64_t BaseUserId = 0;
  std::int64_t PositionId = 0;
  std::int64_t EntUserId = 0;
  std::int64_t EntId = 0;
};

struct ClueAddReq : IdentityHeaders {
  std::string CluesSource;
  std::string ClueName;
  std::string Summary;
  std::int64_t FollowUpTime = 0;
  std::int64_t Types = 0;
  hosting::TextList User;
};

struct SaleChanceReq : IdentityHeaders {
  std::string ChanceName;
  std::string Owner;
  std::string Summary;
  std::string ChanceClassify;
  std::int64_t ExpectedOrderTime = 0;
  // Bound from "expectedOrderTime" too: clients rely on both carrying it.
  std::int64_t ExpectedMoney = 0;
  std::string CustomName;
  std::string BusinessType;
  std::string Remarks;
  std::int64_t NextfollowUpTime = 0;
  std::int64_t Types = 0;
  hosting::TextList User;
};

struct CustomAddReq : IdentityHeaders {
  std::string CustomType;
  std::string Summary;
  std::string CustomAllName;
  std::string CustomAbbreviation;
  std::string CustomLevel;
  std::string CustomIndustry;
  std::string CustomDetailIndustry;
  std::string Province;
  std::string City;
  std::string District;
  std::string Address;
  std::string CompanyPhone;
  std::int64_t NextfollowUpTime = 0;
  std::string Types;  // text here, unlike the other records
  hosting::TextList User;
};

struct IgnoreOperateReq : IdentityHeaders {
  hosting::TextList EmployIdArr;
  bool IsEmploy = false;
};

struct InfoEmployinfoReq : IdentityHeaders {
  std::int64_t EmployType = 0;
  std::string Id;
};

struct InfoOperateReq : IdentityHeaders {
  hosting::TextList InfoIdArr;
  bool IsEmploy = false;
  std::int64_t SourceType = 0;
  std::int64_t EmployType = 0;
};

struct TransferReq : IdentityHeaders {
  hosting::TextList EmplouIdArr;  // the wire key is "emplouIdArr"
  hosting::TextList PositionIdArr;
};

struct CompanyOperateReq : IdentityHeaders {
  hosting::TextList CompanyId;
  bool IsEmploy = false;  // the wire key is "IsEmploy", capital I
  std::int64_t SourceType = 0;
  std::int64_t EmployType = 0;
};

// The reply record of all eight operations; no operation fills it today.
struct Reply {
  std::int64_t Error_code = 0;
  std::string Error_msg;
  hosting::binding::Value Data;
};

const hosting::binding::RecordInfo& describe(const IdentityHeaders*);
const hosting::binding::RecordInfo& describe(const ClueAddReq*);
const hosting::binding::RecordInfo& describe(const SaleChanceReq*);
const hosting::binding::RecordInfo& describe(const CustomAddReq*);
const hosting::binding::RecordInfo& describe(const IgnoreOperateReq*);
const hosting::binding::RecordInfo& describe(const InfoEmployinfoReq*);
const hosting::binding::RecordInfo& describe(const InfoOperateReq*);
const hosting::binding::RecordInfo& describe(const TransferReq*);
const hosting::binding::RecordInfo& describe(const CompanyOperateReq*);

}  // namespace tolvaran::types
