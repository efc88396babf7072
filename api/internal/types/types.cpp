/*
 * Builds the field tables the binding layer uses for the nine request-side records; each table
 * names the record and lists one entry per member, pointing at the member and carrying its wire
 * tag. Each describe overload keeps its table in a function-local static, so the table is built on
 * the first call for that type and shared by every later call. Request records list the embedded
 * IdentityHeaders entry first, then their body fields in the order the struct declares them.
 */
#include "api/internal/types/types.h"

#include <initializer_list>

namespace tolvaran::types {
namespace {

using hosting::binding::field;
using hosting::binding::FieldInfo;
using hosting::binding::RecordInfo;

// The identity headers head every record as an embedded record: their
// fields take part as the record's own, in the same order.
template <class R>
std::vector<FieldInfo> with_identity(std::initializer_list<FieldInfo> json_fields) {
  // Starting the vector with the embedded entry puts the identity headers ahead of every body
  // field, the same order as the base class in the struct; for ClueAddReq that gives 1 + 6 = 7
  // entries.
  std::vector<FieldInfo> fields{
      hosting::binding::embedded_field<R, IdentityHeaders>("IdentityHeaders")};
  // The caller's entries are copied in the order given; initializer_list elements are const, so
  // they cannot be moved out.
  fields.insert(fields.end(), json_fields);
  // Returned by value into the RecordInfo under construction, once per record type.
  return fields;
}

}  // namespace

// The pointer argument is never read; it only picks the overload for the record type, so a null
// pointer of that type is enough.
const RecordInfo& describe(const IdentityHeaders*) {
  using R = IdentityHeaders;
  // Each "header" tag holds the header name followed by any comma-separated options, passed to the
  // binding layer as written. C++ guarantees the static is built only once, even when first calls
  // run concurrently.
  static const RecordInfo info{
      "IdentityHeaders",
      {
          field<&R::AppId>("AppId", {{"header", "appId,default=10000"}}),
          field<&R::BaseUserId>("BaseUserId", {{"header", "base_user_id"}}),
          field<&R::PositionId>("PositionId", {{"header", "positionId,optional"}}),
          field<&R::EntUserId>("EntUserId", {{"header", "entUserId,optional"}}),
          field<&R::EntId>("EntId", {{"header", "entId,optional"}}),
      }};
  return info;
}

// Seven entries; User is the only list and the only body member that is neither text nor an
// integer.
const RecordInfo& describe(const ClueAddReq*) {
  using R = ClueAddReq;
  static const RecordInfo info{
      "ClueAddReq", with_identity<R>({
                        field<&R::CluesSource>("CluesSource", {{"json", "cluesSource"}}),
                        field<&R::ClueName>("ClueName", {{"json", "clueName"}}),
                        field<&R::Summary>("Summary", {{"json", "summary"}}),
                        field<&R::FollowUpTime>("FollowUpTime", {{"json", "followUpTime"}}),
                        field<&R::Types>("Types", {{"json", "types"}}),
                        field<&R::User>("User", {{"json", "user"}}),
                    })};
  return info;
}

// Thirteen entries: the identity headers and twelve body fields.
const RecordInfo& describe(const SaleChanceReq*) {
  using R = SaleChanceReq;
  static const RecordInfo info{
      "SaleChanceReq",
      with_identity<R>({
          field<&R::ChanceName>("ChanceName", {{"json", "chanceName"}}),
          field<&R::Owner>("Owner", {{"json", "owner"}}),
          field<&R::Summary>("Summary", {{"json", "summary"}}),
          field<&R::ChanceClassify>("ChanceClassify", {{"json", "chanceClassify"}}),
          field<&R::ExpectedOrderTime>("ExpectedOrderTime", {{"json", "expectedOrderTime"}}),
          field<&R::ExpectedMoney>("ExpectedMoney", {{"json", "expectedOrderTime"}}),
          field<&R::CustomName>("CustomName", {{"json", "customName"}}),
          field<&R::BusinessType>("BusinessType", {{"json", "businessType"}}),
          field<&R::Remarks>("Remarks", {{"json", "remarks"}}),
          field<&R::NextfollowUpTime>("NextfollowUpTime", {{"json", "nextfollowUpTime"}}),
          field<&R::Types>("Types", {{"json", "types"}}),
          field<&R::User>("User", {{"json", "user"}}),
      })};
  return info;
}

// Sixteen entries, the largest table here; every body member but User is text or a single integer.
const RecordInfo& describe(const CustomAddReq*) {
  using R = CustomAddReq;
  static const RecordInfo info{
      "CustomAddReq",
      with_identity<R>({
          field<&R::CustomType>("CustomType", {{"json", "customType"}}),
          field<&R::Summary>("Summary", {{"json", "summary"}}),
          field<&R::CustomAllName>("CustomAllName", {{"json", "customAllName"}}),
          field<&R::CustomAbbreviation>("CustomAbbreviation", {{"json", "customAbbreviation"}}),
          field<&R::CustomLevel>("CustomLevel", {{"json", "customLevel"}}),
          field<&R::CustomIndustry>("CustomIndustry", {{"json", "customIndustry"}}),
          field<&R::CustomDetailIndustry>("CustomDetailIndustry",
                                          {{"json", "customDetailIndustry"}}),
          field<&R::Province>("Province", {{"json", "province"}}),
          field<&R::City>("City", {{"json", "city"}}),
          field<&R::District>("District", {{"json", "district"}}),
          field<&R::Address>("Address", {{"json", "address"}}),
          field<&R::CompanyPhone>("CompanyPhone", {{"json", "companyPhone"}}),
          field<&R::NextfollowUpTime>("NextfollowUpTime", {{"json", "nextfollowUpTime"}}),
          field<&R::Types>("Types", {{"json", "types"}}),
          field<&R::User>("User", {{"json", "user"}}),
      })};
  return info;
}

// Three entries: one id list and one flag after the identity headers.
const RecordInfo& describe(const IgnoreOperateReq*) {
  using R = IgnoreOperateReq;
  static const RecordInfo info{"IgnoreOperateReq",
                               with_identity<R>({
                                   field<&R::EmployIdArr>("EmployIdArr", {{"json", "employIdArr"}}),
                                   field<&R::IsEmploy>("IsEmploy", {{"json", "isEmploy"}}),
                               })};
  return info;
}

// Three entries: an integer kind and a text id after the identity headers.
const RecordInfo& describe(const InfoEmployinfoReq*) {
  using R = InfoEmployinfoReq;
  static const RecordInfo info{"InfoEmployinfoReq",
                               with_identity<R>({
                                   field<&R::EmployType>("EmployType", {{"json", "employType"}}),
                                   field<&R::Id>("Id", {{"json", "id"}}),
                               })};
  return info;
}

// Five entries: an id list, a flag and two integers after the identity headers.
const RecordInfo& describe(const InfoOperateReq*) {
  using R = InfoOperateReq;
  static const RecordInfo info{"InfoOperateReq",
                               with_identity<R>({
                                   field<&R::InfoIdArr>("InfoIdArr", {{"json", "infoIdArr"}}),
                                   field<&R::IsEmploy>("IsEmploy", {{"json", "isEmploy"}}),
                                   field<&R::SourceType>("SourceType", {{"json", "sourceType"}}),
                                   field<&R::EmployType>("EmployType", {{"json", "employType"}}),
                               })};
  return info;
}

// Three entries; both body members are lists of text.
const RecordInfo& describe(const TransferReq*) {
  using R = TransferReq;
  static const RecordInfo info{
      "TransferReq", with_identity<R>({
                         field<&R::EmplouIdArr>("EmplouIdArr", {{"json", "emplouIdArr"}}),
                         field<&R::PositionIdArr>("PositionIdArr", {{"json", "positionIdArr"}}),
                     })};
  return info;
}

// Five entries with the same kinds in the same order as InfoOperateReq: a text list, a flag and
// two integers.
const RecordInfo& describe(const CompanyOperateReq*) {
  using R = CompanyOperateReq;
  static const RecordInfo info{"CompanyOperateReq",
                               with_identity<R>({
                                   field<&R::CompanyId>("CompanyId", {{"json", "companyId"}}),
                                   field<&R::IsEmploy>("IsEmploy", {{"json", "IsEmploy"}}),
                                   field<&R::SourceType>("SourceType", {{"json", "sourceType"}}),
                                   field<&R::EmployType>("EmployType", {{"json", "employType"}}),
                               })};
  return info;
}

}  // namespace tolvaran::types
