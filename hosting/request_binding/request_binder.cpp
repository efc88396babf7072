#include "hosting/request_binding/request_binder.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hosting/binding/mapper.h"
#include "hosting/binding/mapping_errors.h"
#include "hosting/common/page_block.h"
#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/http/reply_budget.h"
#include "hosting/request_binding/binding_plan.h"
#include "hosting/request_binding/form_parser.h"
#include "hosting/request_binding/json_body_decoder.h"
#include "hosting/request_binding/multipart_parser.h"
#include "hosting/request_binding/source_mappers.h"
#include "hosting/request_binding/work_slice.h"

namespace hosting::request_binding {

using binding::Object;
using binding::RecordInfo;
using binding::Value;

namespace {

Value path_map(const http::Request& request) {
  Object map;
  for (const auto& [name, value] : request.path_vars) map.append(name, Value::text(value));
  return Value::map(std::move(map));
}

// One value gives a text, a repeated header the list of its values. Names
// are found through an index once there are many of them, so that a request
// packed with headers costs linear time. With `only`, the map holds just
// the names listed there (the ones the record's fields look up).
Value header_map(const http::Headers& headers,
                 const std::vector<std::string_view>* only = nullptr) {
  constexpr std::size_t kScanLimit = 32;
  const bool indexed = headers.size() > kScanLimit;
  std::unordered_map<std::string_view, std::size_t> index;
  Object map;
  if (only == nullptr) map.reserve(headers.size());
  for (const auto& [name, value] : headers.entries()) {
    if (only != nullptr && std::find(only->begin(), only->end(), name) == only->end()) continue;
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

http::Task<Status> bind_form(http::Request& request, const BindingPlan& plan, void* record) {
  FormValues form;
  if (Status failed = co_await parse_form(request, plan.form_taken ? &form : nullptr)) {
    co_return failed;
  }
  if (may_be_multipart_form(request.headers.get("Content-Type"))) {
    auto multipart = co_await read_multipart_form(request);
    if (!multipart) co_return multipart.error();
  }
  co_return form_mapper().fill(form.to_map(), plan.form, record);
}

bool has_json_body(const http::Request& request) {
  return request.content_length.value_or(0) > 0 &&
         request.headers.get("Content-Type").find("application/json") != std::string_view::npos;
}

// The body as read so far, kept for the failure text. Reads go into
// segments one after another, so the text is the segments' filled parts in
// order. A small body takes a block of the allocator per read, as large as
// the read; from kPaged bytes on, segments of kSegment bytes have pages of
// their own (PageBlock): a large body is never copied or regrown, and
// letting it go gives its memory back at once rather than leaving megabytes
// in the process under what the request allocates next.
class BodyRead {
 public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return segments_.empty(); }

  // Room for the next `n` bytes; keep() then takes what was read into it.
  std::span<char> next(std::size_t n) {
    if (segments_.empty() || segments_.back().room() < n) {
      segments_.push_back({PageBlock(size_ < kPaged ? n : std::max(n, kSegment))});
    }
    Segment& s = segments_.back();
    return {s.bytes.data() + s.used, n};
  }
  std::string_view keep(std::size_t got) {
    Segment& s = segments_.back();
    std::string_view block(s.bytes.data() + s.used, got);
    s.used += got;
    size_ += got;
    return block;
  }

  std::size_t pieces() const noexcept { return segments_.size(); }
  std::string_view piece(std::size_t i) const {
    return {segments_[i].bytes.data(), segments_[i].used};
  }

  // Frees the last segment (at most kSegment bytes, or one read).
  void drop_one() { segments_.pop_back(); }

 private:
  static constexpr std::size_t kPaged = 64 * 1024;
  static constexpr std::size_t kSegment = 1024 * 1024;

  struct Segment {
    PageBlock bytes;
    std::size_t used = 0;
    std::size_t room() const noexcept { return bytes.size() - used; }
  };
  std::vector<Segment> segments_;
  std::size_t size_ = 0;
};

// The decoder is fed each block as it arrives, so a failure shows only the
// blocks read up to it. Every byte read is kept until the body has been read
// (through the limit, as a whole body would be): a read failure, even one
// after the first value, shows all that was read, as the decoder saw it.
constexpr std::size_t kBlock = 16 * 1024;
// Blocks are fed to the decoder in pieces small enough that the time check
// between them keeps each stretch of work near WorkSlice::kStretch.
constexpr std::size_t kFeedPiece = 4 * 1024;
// How much of a long failure text is joined between two time checks.
constexpr std::size_t kCopyStep = 16 * 1024;

bool stopped(const http::Request& request) { return request.context.cancelled(); }

// The work of a JSON body is done in stretches (WorkSlice): reading and
// decoding, unpacking long lists, joining a failure text and letting go of
// what was kept. Between stretches the thread runs everything else queued on
// it, so other connections and the request's deadline are not held up by a
// large body; once the request is cancelled (deadline passed, client gone)
// the work stops. A small body does all of it in one stretch.
//
// What one binding of a JSON body holds, with the steps taken off its main
// path (bind_json), which a small body never takes.
class JsonBodyState {
 public:
  JsonBodyState(http::Request& request, const BindingPlan& plan)
      : request(request), decoder(plan) {}

  http::Request& request;
  JsonBodyDecoder decoder;
  BodyRead read;
  // Started once the body is past its first block: a body of one block
  // (any usual request) does all its work in one stretch.
  WorkSlice slice{false};

  // Gives the thread back (the stretch is used up); the outcome of a
  // cancelled request when it has been cancelled meanwhile.
  http::Task<Status> pause() {
    co_await slice.yield();
    if (!stopped(request)) co_return Status();
    co_return co_await cancelled();
  }

  // The decoding failure: the text read so far and the decoder's message,
  // joined in steps, as it can run to megabytes. When the replies waiting on
  // slow readers have spent the process's reply budget, only the start of
  // the text is made, exact, as much as the reply could hold now (the
  // connection would cut it there anyway).
  http::Task<Status> failure(std::string message) {
    binding::JsonTextErrorFrame frame = binding::json_text_error_frame(message);
    const std::size_t full = frame.head.size() + read.size() + frame.tail.size();
    const std::size_t room = http::ReplyBudget::process().may_hold(full + 1);
    std::string text;
    text.reserve(std::min(full, room));
    // Appends the start of `part` that still fits; false once the text is full.
    auto add = [&](std::string_view part) {
      const std::size_t fits = std::min(part.size(), room - std::min(room, text.size()));
      text.append(part.substr(0, fits));
      return fits == part.size();
    };
    bool whole = add(frame.head);
    for (std::size_t i = 0; whole && i < read.pieces(); ++i) {
      std::string_view piece = read.piece(i);
      while (whole && !piece.empty()) {
        const std::string_view step = piece.substr(0, kCopyStep);
        piece.remove_prefix(step.size());
        whole = add(step);
        if (slice.over()) {
          if (Status stop = co_await pause()) co_return stop;
        }
      }
    }
    if (whole) add(frame.tail);
    co_return Error(std::move(text));
  }

  // What a cancelled request gets. Nobody receives it (the deadline stage
  // has answered, or the client has gone), so it carries no echo of the
  // body: a copy of megabytes would be made for nobody. Yields once more
  // first, so that the deadline stage, woken by the same cancellation,
  // answers before this reply can be taken for the handler's own.
  static http::Task<Status> cancelled() {
    co_await http::yield();
    co_return Error("context canceled");
  }

  // Frees what is left of the body text and of long lists (a failure or a
  // cancellation can leave megabytes of both) in steps rather than all at
  // once with the decoder. Not stopped by a cancellation: each step frees.
  http::Task<void> let_go() {
    while (!read.empty() || !decoder.release_some()) {
      if (!read.empty()) read.drop_one();
      if (slice.over()) co_await slice.yield();
    }
  }
};

http::Task<Status> bind_json(http::Request& request, const BindingPlan& plan, void* record) {
  if (!has_json_body(request)) co_return json_mapper().fill(Value::map(), plan.json, record);

  JsonBodyState state(request, plan);
  BodyRead& read = state.read;
  JsonBodyDecoder& decoder = state.decoder;
  Status outcome;
  const std::uint64_t declared = request.content_length.value_or(0);
  while (!outcome && read.size() < kMaxJsonBodyBytes) {
    // As much as the declared length says is left (a little more, to meet
    // the end in the same read), else growing reads; never over a block.
    const std::size_t had = read.size();
    const std::size_t ask =
        had < declared
            ? static_cast<std::size_t>(std::min<std::uint64_t>(declared - had + 256, kBlock))
            : std::clamp<std::size_t>(had, 256, kBlock);
    auto got = co_await request.body->read(read.next(std::min(ask, kMaxJsonBodyBytes - had)));
    std::string_view block = read.keep(got ? *got : 0);
    if (!state.slice.started() && read.size() > kBlock) state.slice.start();
    if (!got) {
      outcome = co_await state.failure(got.error().text());
      break;
    }
    if (block.empty()) break;
    while (!block.empty() && !decoder.done()) {
      const std::string_view piece = block.substr(0, kFeedPiece);
      block.remove_prefix(piece.size());
      auto complete = decoder.feed(piece);
      if (!complete) {
        outcome = co_await state.failure(complete.error().text());
        break;
      }
      if (state.slice.over()) {
        outcome = co_await state.pause();
        if (outcome) break;
      }
    }
    if (!outcome && state.slice.over()) outcome = co_await state.pause();
  }
  if (!outcome) {
    if (Status failed = decoder.finish()) outcome = co_await state.failure(failed->text());
  }
  // Decoded: the text is no longer needed.
  while (!outcome && !read.empty()) {
    read.drop_one();
    if (state.slice.over()) outcome = co_await state.pause();
  }
  if (!outcome) outcome = decoder.fill(record);
  if (!read.empty() || !decoder.release_some()) co_await state.let_go();
  co_return outcome;
}

}  // namespace

http::Task<Status> bind_request(http::Request& request, const RecordInfo& info, void* record) {
  const BindingPlan& plan = binding_plan(info);
  if (Status failed = path_mapper().fill(path_map(request), plan.path, record)) co_return failed;
  if (Status failed = co_await bind_form(request, plan, record)) co_return failed;
  const auto& header_keys = plan.header_keys;
  if (Status failed =
          header_mapper().fill(header_map(request.headers, header_keys ? &*header_keys : nullptr),
                               plan.header, record)) {
    co_return failed;
  }
  co_return co_await bind_json(request, plan, record);
}

}  // namespace hosting::request_binding
