// A JSON request body bound into the service's request records the way a
// handler binds it: the block-fed JSON decoder and the field mapper with
// each record's tags (numbers into int64 fields, lists of text, bools),
// beside the identity headers the header mapper fills.
//
// Input: byte 0 picks the record (low 3 bits) and the size of the pieces
// the body arrives in; two fields give the base_user_id and positionId
// header values; the rest is the body.
//
// Checked beyond the sanitizers: the body bound whole and bound as it
// arrives in pieces gives the same outcome (and, for ClueAddReq, the same
// record). Only the text of a decoding failure may differ: it shows what
// had been read.

#include <cstdint>
#include <memory>
#include <string>

#include "api/internal/types/types.h"
#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/request_binding/request_binder.h"
#include "support/fuzz_input.h"
#include "support/piece_reader.h"

namespace {

namespace http = hosting::http;
namespace types = tolvaran::types;
using tolvaran::fuzz::check;
using tolvaran::fuzz::FuzzInput;
using tolvaran::fuzz::PieceReader;

bool same(const types::ClueAddReq& a, const types::ClueAddReq& b) {
  return a.AppId == b.AppId && a.BaseUserId == b.BaseUserId && a.PositionId == b.PositionId &&
         a.EntUserId == b.EntUserId && a.EntId == b.EntId && a.CluesSource == b.CluesSource &&
         a.ClueName == b.ClueName && a.Summary == b.Summary && a.FollowUpTime == b.FollowUpTime &&
         a.Types == b.Types && a.User == b.User;
}

template <class Record>
http::Task<void> bind_twice(http::Request& whole, http::Request& pieces) {
  Record a;
  Record b;
  auto failed_whole = co_await hosting::request_binding::bind_request(whole, a);
  auto failed_pieces = co_await hosting::request_binding::bind_request(pieces, b);
  check(failed_whole.has_value() == failed_pieces.has_value(),
        "binding outcome depends on how the body arrives");
  if constexpr (std::is_same_v<Record, types::ClueAddReq>) {
    check(failed_whole || same(a, b), "bound record depends on how the body arrives");
  }
}

http::Task<void> bind(unsigned which, http::Request& whole, http::Request& pieces) {
  switch (which % 8) {
    case 0:
      return bind_twice<types::ClueAddReq>(whole, pieces);
    case 1:
      return bind_twice<types::SaleChanceReq>(whole, pieces);
    case 2:
      return bind_twice<types::CustomAddReq>(whole, pieces);
    case 3:
      return bind_twice<types::IgnoreOperateReq>(whole, pieces);
    case 4:
      return bind_twice<types::InfoEmployinfoReq>(whole, pieces);
    case 5:
      return bind_twice<types::InfoOperateReq>(whole, pieces);
    case 6:
      return bind_twice<types::TransferReq>(whole, pieces);
    default:
      return bind_twice<types::CompanyOperateReq>(whole, pieces);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const unsigned knobs = input.byte();
  const std::string_view user = input.field();
  const std::string_view position = input.field();
  const std::string body(input.rest());

  http::Request whole;
  whole.method = "POST";
  whole.target = whole.path = "/";
  whole.headers.add("Content-Type", "application/json");
  whole.headers.add("Base_user_id", user);
  whole.headers.add("PositionId", position);
  whole.content_length = body.size();
  http::Request pieces = whole;
  whole.body = std::make_shared<http::MemoryBodyReader>(body);
  pieces.body = std::make_shared<PieceReader>(body, std::size_t{1} << ((knobs >> 3) & 15));
  http::run_blocking(bind(knobs & 7, whole, pieces));
  return 0;
}
