// A JSON request body bound into the service's request records the way a
// handler binds it: the JSON reader, then the field mapper with each
// record's tags (numbers into int64 fields, lists of text, bools), beside
// the identity headers the header mapper fills.
//
// Input: byte 0 picks the record; two fields give the base_user_id and
// positionId header values; the rest is the body.

#include <cstdint>
#include <memory>
#include <string>

#include "api/internal/types/types.h"
#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/request_binding/request_binder.h"
#include "support/fuzz_input.h"

namespace {

namespace http = hosting::http;
namespace types = tolvaran::types;
using tolvaran::fuzz::FuzzInput;

template <class Record>
http::Task<void> bind(http::Request& request) {
  Record record;
  (void)co_await hosting::request_binding::bind_request(request, record);
}

http::Task<void> bind_one(unsigned which, http::Request& request) {
  switch (which % 8) {
    case 0: return bind<types::ClueAddReq>(request);
    case 1: return bind<types::SaleChanceReq>(request);
    case 2: return bind<types::CustomAddReq>(request);
    case 3: return bind<types::IgnoreOperateReq>(request);
    case 4: return bind<types::InfoEmployinfoReq>(request);
    case 5: return bind<types::InfoOperateReq>(request);
    case 6: return bind<types::TransferReq>(request);
    default: return bind<types::CompanyOperateReq>(request);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const unsigned which = input.byte();
  http::Request request;
  request.method = "POST";
  request.target = request.path = "/";
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Base_user_id", input.field());
  request.headers.add("PositionId", input.field());
  const std::string body(input.rest());
  request.content_length = body.size();
  request.body = std::make_shared<http::MemoryBodyReader>(body);
  http::run_blocking(bind_one(which, request));
  return 0;
}
