#include "hosting/request_binding/request_binder.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hosting/binding/field_plan.h"
#include "hosting/binding/json_body_decoder.h"
#include "hosting/binding/mapper.h"
#include "hosting/binding/mapping_errors.h"
#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/request_binding/form_parser.h"
#include "hosting/request_binding/multipart_parser.h"

namespace hosting::request_binding {

using binding::FieldKind;
using binding::FieldPlan;
using binding::form_mapper;
using binding::header_mapper;
using binding::json_mapper;
using binding::json_text_error;
using binding::Mapper;
using binding::Object;
using binding::path_mapper;
using binding::plan_for;
using binding::RecordInfo;
using binding::RecordPlan;
using binding::Value;

namespace {

Value path_map(const http::Request& request) {
  Object map;
  for (const auto& [name, value] : request.path_vars) map.append(name, Value::text(value));
  return Value::map(std::move(map));
}

// One value gives a text, a repeated header the list of its values. Names
// are found through an index once there are many of them, so that a request
// packed with headers costs linear time.
Value header_map(const http::Headers& headers) {
  constexpr std::size_t kScanLimit = 32;
  const bool indexed = headers.size() > kScanLimit;
  std::unordered_map<std::string_view, std::size_t> index;
  Object map;
  map.reserve(headers.size());
  for (const auto& [name, value] : headers.entries()) {
    Value* seen = nullptr;
    if (indexed) {
      auto [at, fresh] = index.try_emplace(name, map.size());
      if (!fresh) seen = &map.entries()[at->second].second;
    } else {
      seen = map.find(name);
    }
    if (seen == nullptr) {
      map.append(name, Value::text(value));
      continue;
    }
    if (seen->is_text()) {
      Value::List values;
      values.push_back(std::move(*seen));
      *seen = Value::list(std::move(values));
    }
    seen->as_list().push_back(Value::text(value));
  }
  return Value::map(std::move(map));
}

// Whether any field of the plan can take a value from the form. When none
// can, form values are checked but never collected: a large form of many
// small pairs then costs no memory beyond its text.
bool takes_part(const RecordPlan& plan) {
  return std::any_of(plan.fields.begin(), plan.fields.end(), [](const FieldPlan& field) {
    if (field.tag_error) return true;  // the mapper reports it
    if (field.info->kind != FieldKind::Embedded) return true;
    return field.nested != nullptr && takes_part(*field.nested);
  });
}

http::Task<Status> bind_form(http::Request& request, const RecordInfo& info, void* record) {
  const Mapper& mapper = form_mapper();
  const bool collect = takes_part(plan_for(info, mapper.settings()));
  FormValues form;
  if (Status failed = co_await parse_form(request, collect ? &form : nullptr)) co_return failed;
  if (may_be_multipart_form(request.headers.get("Content-Type"))) {
    auto multipart = co_await read_multipart_form(request);
    if (!multipart) co_return multipart.error();
  }
  co_return mapper.fill(form.to_map(), info, record);
}

bool has_json_body(const http::Request& request) {
  return request.content_length.value_or(0) > 0 &&
         request.headers.get("Content-Type").find("application/json") != std::string_view::npos;
}

// The body as read so far, in the blocks it was read in: growing one string
// would copy and touch megabytes at once on the connection's thread.
class BlocksRead {
 public:
  std::size_t size() const noexcept { return size_; }
  // A block of `n` bytes to read into; keep() then takes what was read.
  std::span<char> next(std::size_t n) {
    blocks_.emplace_back();
    blocks_.back().resize(n);
    return blocks_.back();
  }
  std::string_view keep(std::size_t got) {
    blocks_.back().resize(got);
    if (got == 0) blocks_.pop_back();
    size_ += got;
    return got == 0 ? std::string_view() : std::string_view(blocks_.back());
  }
  std::string text() const {
    std::string out;
    out.reserve(size_);
    for (const std::string& b : blocks_) out += b;
    return out;
  }
  void clear() {
    std::vector<std::string>().swap(blocks_);
    size_ = 0;
  }

 private:
  std::vector<std::string> blocks_;
  std::size_t size_ = 0;
};

// The decoder is fed each block as it arrives, so a failure shows only the
// blocks read up to it. Every byte read is kept until the body has been read
// (through the limit, as a whole body would be): a read failure, even one
// after the first value, shows all that was read, as the decoder saw it.
// The thread is given back after every block, so that other connections and
// the request's deadline run in between; once the request is cancelled
// (deadline passed, client gone) the work stops. Blocks are small enough that
// a few heavy requests on one thread still let the deadline reply out well
// within the write time-out (a tenth of the deadline).
constexpr std::size_t kBlock = 16 * 1024;

bool stopped(const http::Request& request) { return request.context.cancelled(); }

// What a cancelled request gets: nobody receives it, but the text says
// where reading stopped. Yields once more first, so that the deadline stage,
// woken by the same cancellation, answers before this reply can be taken
// for the handler's own.
http::Task<Status> cancelled(const BlocksRead& read) {
  co_await http::yield();
  co_return json_text_error(read.text(), "context canceled");
}

http::Task<Status> bind_json(http::Request& request, const RecordInfo& info, void* record) {
  const Mapper& mapper = json_mapper();
  if (!has_json_body(request)) co_return mapper.fill(Value::map(), info, record);

  binding::JsonBodyDecoder decoder(mapper, info);
  const std::uint64_t declared = request.content_length.value_or(0);
  BlocksRead read;
  std::size_t since_yield = 0;
  while (read.size() < kMaxJsonBodyBytes) {
    if (since_yield >= kBlock) {
      co_await http::yield();
      since_yield = 0;
      if (stopped(request)) co_return co_await cancelled(read);
    }
    // As much as the declared length says is left (a little more, to meet
    // the end in the same read), else growing reads; never over a block.
    const std::size_t had = read.size();
    const std::size_t ask =
        had < declared
            ? static_cast<std::size_t>(std::min<std::uint64_t>(declared - had + 256, kBlock))
            : std::clamp<std::size_t>(had, 256, kBlock);
    auto got = co_await request.body->read(read.next(std::min(ask, kMaxJsonBodyBytes - had)));
    std::string_view block = read.keep(got ? *got : 0);
    if (!got) co_return json_text_error(read.text(), got.error().text());
    if (block.empty()) break;
    since_yield += block.size();
    if (!decoder.done()) {
      auto complete = decoder.feed(block);
      if (!complete) co_return json_text_error(read.text(), complete.error().text());
    }
  }
  if (Status failed = decoder.finish()) co_return json_text_error(read.text(), failed->text());
  read.clear();

  while (!decoder.prepare_some()) {
    co_await http::yield();
    if (stopped(request)) co_return co_await cancelled(read);
  }
  co_return decoder.fill(record);
}

}  // namespace

http::Task<Status> bind_request(http::Request& request, const RecordInfo& info, void* record) {
  if (Status failed = path_mapper().fill(path_map(request), info, record)) co_return failed;
  if (Status failed = co_await bind_form(request, info, record)) co_return failed;
  if (Status failed = header_mapper().fill(header_map(request.headers), info, record)) {
    co_return failed;
  }
  co_return co_await bind_json(request, info, record);
}

}  // namespace hosting::request_binding
