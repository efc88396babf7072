// The request binder's parsers of outside text: media types, url-encoded
// forms (query and body), and multipart bodies, alone and through the
// binder as a handler runs it.
//
// Input: byte 0 chooses the method, whether the length is declared, and
// the piece size for feeding the multipart parser; a field gives the
// Content-Type value, another the raw query; the rest is the body.
//
// Checked beyond the sanitizers: a multipart body fed in pieces gives the
// same outcome as the same body fed at once.

#include <cstdint>
#include <memory>
#include <string>

#include "api/internal/types/types.h"
#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/request_binding/form_parser.h"
#include "hosting/request_binding/media_type.h"
#include "hosting/request_binding/multipart_parser.h"
#include "hosting/request_binding/request_binder.h"
#include "support/fuzz_input.h"

namespace {

namespace http = hosting::http;
namespace rb = hosting::request_binding;
using tolvaran::fuzz::check;
using tolvaran::fuzz::FuzzInput;

constexpr std::size_t kMemoryLimit = 4096;

struct Outcome {
  hosting::Status error;
  bool done;
  std::size_t parts;
};

Outcome parse_multipart(std::string_view boundary, std::string_view body, std::size_t piece) {
  rb::MultipartParser parser(boundary, kMemoryLimit);
  hosting::Status error;
  while (!error && !body.empty()) {
    std::size_t n = std::min(piece, body.size());
    error = parser.feed(body.substr(0, n));
    body.remove_prefix(n);
  }
  if (!error) error = parser.finish();
  return {error, parser.done(), parser.parts()};
}

http::Task<void> bind(http::Request& request) {
  tolvaran::types::ClueAddReq record;
  (void)co_await rb::bind_request(request, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t knobs = input.byte();
  const std::string_view content_type = input.field();
  const std::string_view query = input.field();
  const std::string_view body = input.rest();

  auto media = rb::parse_media_type(content_type);
  rb::FormValues form;
  if (!rb::parse_urlencoded(query, &form)) (void)form.to_map();

  const std::string* boundary = media ? media->param("boundary") : nullptr;
  const std::string_view b = boundary != nullptr ? std::string_view(*boundary) : "b";
  const Outcome whole = parse_multipart(b, body, body.size() + 1);
  const Outcome pieces = parse_multipart(b, body, std::size_t{1} << (knobs & 7));
  check(whole.error.has_value() == pieces.error.has_value(), "multipart outcome depends on feeding");
  check(!whole.error || whole.error->text() == pieces.error->text(),
        "multipart error depends on feeding");
  check(whole.done == pieces.done && whole.parts == pieces.parts,
        "multipart progress depends on feeding");

  static constexpr const char* kMethods[] = {"POST", "PUT", "PATCH", "GET"};
  http::Request request;
  request.method = kMethods[(knobs >> 3) & 3];
  request.target = request.path = "/";
  request.raw_query = std::string(query);
  request.headers.add("Content-Type", content_type);
  if (knobs & 0x20) {
    request.content_length.reset();  // chunked: the length is not known
  } else {
    request.content_length = body.size();
  }
  request.body = std::make_shared<http::MemoryBodyReader>(std::string(body));
  http::run_blocking(bind(request));
  return 0;
}
