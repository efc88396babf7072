/*
 * Checks a multipart/form-data body with a state machine that is fed slices of any size. feed
 * appends to a buffer and calls run, which calls step until no step makes progress, an error is
 * recorded, or the closing boundary sets done; consumed bytes (pos_) are then cut from the front
 * of the buffer. The states go preamble, headers, content, boundary_line, and back to headers for
 * each further part. A step returns false when it must wait for more bytes; finish sets at_end_ so
 * that unfinished lines and tails can be judged. read_multipart_form drives the parser from the
 * request body in chunks, and named non-file values count against a memory limit.
 */
#include "hosting/request_binding/multipart_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "hosting/common/token.h"
#include "hosting/request_binding/media_type.h"
#include "hosting/request_binding/work_slice.h"

namespace hosting::request_binding {
namespace {

bool is_lwsp(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_lwsp(std::string_view s) {
  while (!s.empty() && is_lwsp(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = skip_lwsp(s);
  while (!s.empty() && is_lwsp(s.back())) s.remove_suffix(1);
  return s;
}

// A line without its "\n" and a "\r" before it.
std::string_view chomp(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A named part that is no file: a form that kept its values would hold it in
// memory.
bool is_value_part(std::string_view disposition) {
  // A disposition that fails to parse or is not form-data is not treated as a value, so its
  // content does not count against the limit.
  auto media = parse_media_type(disposition);
  if (!media || media->type != "form-data") return false;
  const std::string* name = media->param("name");
  if (name == nullptr || name->empty()) return false;
  // Only a non-empty filename or filename* marks a file; an empty one leaves the part counted as a
  // value.
  for (std::string_view file : {"filename", "filename*"}) {
    const std::string* value = media->param(file);
    if (value != nullptr && !value->empty()) return false;
  }
  return true;
}

}  // namespace

MultipartParser::MultipartParser(std::string_view boundary, std::size_t memory_limit)
    : dash_boundary_("--" + std::string(boundary)), memory_limit_(memory_limit) {}

Status MultipartParser::feed(std::string_view bytes) {
  // After done or a failure, bytes are not buffered at all, so the rest of a body cannot grow the
  // buffer.
  if (error_ || state_ == State::done) return error_;
  buffer_.append(bytes);
  run();
  // Only what no step could use stays: an unfinished line, or a tail that may begin a delimiter.
  buffer_.erase(0, pos_);
  pos_ = 0;
  return error_;
}

Status MultipartParser::finish() {
  if (error_ || state_ == State::done) return error_;
  // With at_end_ set, next_line yields a last line that has no "\n" and match_after judges the end
  // of the buffer, so steps that were waiting can now finish.
  at_end_ = true;
  run();
  if (error_ || state_ == State::done) return error_;
  // Still not done after the last run: the state tells where the body stopped.
  switch (state_) {
    case State::preamble:
      fail("multipart: body ends before the first boundary");
      break;
    case State::headers:
      fail("multipart: body ends inside the headers of a part");
      break;
    default:
      fail("multipart: body ends before the closing boundary");
      break;
  }
  return error_;
}

void MultipartParser::run() {
  while (!error_ && state_ != State::done && step()) {
  }
}

bool MultipartParser::step() {
  switch (state_) {
    case State::preamble:
      return step_preamble();
    case State::headers:
      return step_headers();
    case State::content:
      return step_content();
    case State::boundary_line:
      return step_boundary_line();
    case State::done:
      break;
  }
  return false;
}

std::string_view MultipartParser::next_line() const {
  std::string_view rest = pending();
  std::size_t nl = rest.find('\n');
  if (nl != std::string_view::npos) return rest.substr(0, nl + 1);
  // Without a "\n", the rest counts as a line only at the end of the body; otherwise the empty
  // view tells the caller to wait.
  return at_end_ ? rest : std::string_view();
}

bool MultipartParser::is_delimiter(std::string_view line) {
  if (!line.starts_with(dash_boundary_)) return false;
  std::string_view rest = skip_lwsp(line.substr(dash_boundary_.size()));
  // Clients that end lines in LF alone do so from the first boundary on.
  if (parts_ == 0 && rest == "\n") {
    newline_ = "\n";
    return true;
  }
  return rest == newline_;
}

bool MultipartParser::is_final(std::string_view line) const {
  if (!line.starts_with(dash_boundary_)) return false;
  line.remove_prefix(dash_boundary_.size());
  if (!line.starts_with("--")) return false;
  std::string_view rest = skip_lwsp(line.substr(2));
  // The closing boundary may end the body without a line end, and either line end is accepted
  // whatever newline_ is.
  return rest.empty() || rest == "\n" || rest == "\r\n";
}

// Whether the boundary text that ends at `at` really ends a part: it must be
// followed by white space, a line end or "--". 0: more bytes are needed.
int MultipartParser::match_after(std::string_view text, std::size_t at) const {
  // Example with boundary "--abc": the text "--abcd" gives -1 (only a prefix), "--abc\r" gives 1,
  // and "--abc-" at the end of the buffer gives 0 until the next byte or the body's end.
  if (at >= text.size()) return at_end_ ? 1 : 0;
  char c = text[at];
  if (is_lwsp(c) || c == '\r' || c == '\n') return 1;
  if (c == '-') {
    if (at + 1 >= text.size()) return at_end_ ? -1 : 0;
    if (text[at + 1] == '-') return 1;
  }
  return -1;
}

bool MultipartParser::step_preamble() {
  std::string_view rest = pending();
  // A line already judged not to be a boundary is discarded through its "\n", even across feeds,
  // so a long preamble line is never buffered whole.
  if (skipping_line_) {
    std::size_t nl = rest.find('\n');
    pos_ += nl == std::string_view::npos ? rest.size() : nl + 1;
    skipping_line_ = nl == std::string_view::npos;
    return nl != std::string_view::npos;
  }
  std::string_view line = next_line();
  if (line.empty()) {
    // An unfinished line waits only while it still matches the start of the dash boundary and is
    // short enough. With boundary "xyz", pending "--x" waits and "abc" is skipped.
    std::size_t n = std::min(rest.size(), dash_boundary_.size());
    if (rest.substr(0, n) != std::string_view(dash_boundary_).substr(0, n) ||
        rest.size() > kMaxMultipartHeaderBytes) {
      skipping_line_ = true;
      return true;
    }
    return false;
  }
  pos_ += line.size();
  // A closing boundary in the preamble ends the body with zero parts; any other line that is not a
  // delimiter is dropped.
  if (is_final(line)) {
    state_ = State::done;
  } else if (is_delimiter(line)) {
    start_part();
  }
  return true;
}

void MultipartParser::start_part() {
  state_ = State::headers;
  ++parts_;
  header_bytes_ = 0;
  have_header_ = false;
  in_disposition_ = false;
  disposition_.clear();
}

bool MultipartParser::step_headers() {
  std::string_view line = next_line();
  // An unfinished line counts too, so that no header block grows unbounded.
  if (header_bytes_ + (line.empty() ? pending().size() : line.size()) > kMaxMultipartHeaderBytes) {
    return fail(
        fmt::format("multipart: part headers larger than {} bytes", kMaxMultipartHeaderBytes));
  }
  if (line.empty()) return false;
  header_bytes_ += line.size();
  pos_ += line.size();
  // chomp removes "\r" whatever newline_ is, so a blank line ends the headers in either form.
  std::string_view text = chomp(line);
  if (text.empty()) {
    begin_content();
    return true;
  }
  // A line that starts with a blank continues the previous header; only a continuation of
  // Content-Disposition is kept, joined with one space.
  if (is_lwsp(text.front())) {
    if (!have_header_) return fail("multipart: malformed part header line");
    if (in_disposition_) {
      disposition_ += ' ';
      disposition_ += trim(text);
    }
    return true;
  }
  std::size_t colon = text.find(':');
  std::string_view name = text.substr(0, colon);
  // A line with no colon, or with a name that is not a token such as "Bad Name: x", fails the
  // whole body.
  if (colon == std::string_view::npos || !is_token(name)) {
    return fail("multipart: malformed part header line");
  }
  have_header_ = true;
  // Each Content-Disposition header replaces disposition_, so the last one decides whether the
  // part counts.
  in_disposition_ = iequals(name, "Content-Disposition");
  if (in_disposition_) disposition_ = trim(text.substr(colon + 1));
  return true;
}

void MultipartParser::begin_content() {
  state_ = State::content;
  at_content_start_ = true;
  counts_ = is_value_part(disposition_);
  // Set once, at the first content, after the first delimiter line has settled newline_: for
  // example "\r\n--xyz".
  if (delimiter_.empty()) delimiter_ = newline_ + dash_boundary_;
}

bool MultipartParser::step_content() {
  std::string_view rest = pending();
  // A part may be empty with its boundary right after the blank line.
  if (at_content_start_ && rest.starts_with(dash_boundary_)) {
    // At the start of the content no line end comes before the boundary, so the dash boundary
    // itself is matched instead of delimiter_.
    int match = match_after(rest, dash_boundary_.size());
    if (match > 0) {
      state_ = State::boundary_line;
      return true;
    }
    if (match == 0) return false;
  }
  std::size_t from = 0;
  while (true) {
    std::size_t at = rest.find(delimiter_, from);
    if (at == std::string_view::npos) {
      // Keep what may be the start of a delimiter split across reads.
      std::size_t keep = std::min(rest.size(), delimiter_.size() - 1);
      // With the 7-byte delimiter "\r\n--xyz", the last 6 bytes stay buffered; when nothing else
      // is left, consume_content(0) returns false and the parser waits.
      return consume_content(rest.size() - keep);
    }
    int match = match_after(rest, at + delimiter_.size());
    if (match > 0) {
      consume_content(at);
      if (error_) return false;
      // The line end before the boundary belongs to the delimiter, so it is skipped without
      // counting as content.
      pos_ += newline_.size();
      state_ = State::boundary_line;
      return true;
    }
    // Content up to the possible delimiter is consumed, and the rest waits for more bytes.
    if (match == 0) return consume_content(at);
    // A false match such as "\r\n--xyzq" sends the search on from the next byte.
    from = at + 1;
  }
}

bool MultipartParser::consume_content(std::size_t n) {
  // Zero bytes means no progress, which stops run until more bytes arrive.
  if (n == 0) return false;
  pos_ += n;
  at_content_start_ = false;
  if (counts_) {
    value_bytes_ += n;
    // value_bytes_ is never reset, so the limit covers all value parts together, not each part
    // alone.
    if (value_bytes_ > memory_limit_) {
      return fail(
          fmt::format("multipart: form values exceed the memory limit of {} bytes", memory_limit_));
    }
  }
  return true;
}

bool MultipartParser::step_boundary_line() {
  std::string_view line = next_line();
  if (line.empty()) {
    // A boundary line that never ends fails past the header limit instead of being buffered
    // without bound.
    if (pending().size() > kMaxMultipartHeaderBytes) {
      return fail("multipart: malformed boundary line");
    }
    return false;
  }
  pos_ += line.size();
  if (is_final(line)) {
    state_ = State::done;
  } else if (line.back() != '\n') {
    return fail("multipart: body ends before the closing boundary");
  } else if (is_delimiter(line)) {
    start_part();
  } else {
    // For example "--xyz x\r\n", or an LF-ended line when the first delimiter ended in CRLF.
    return fail("multipart: malformed boundary line");
  }
  return true;
}

bool MultipartParser::fail(std::string text) {
  // error_ stays set: feed and finish return it unchanged from then on.
  error_ = Error(std::move(text));
  return false;
}

bool may_be_multipart_form(std::string_view content_type) noexcept {
  // parse_media_type skips leading blanks, takes token "/" token, and
  // lowers it: the type can only be multipart/form-data when the text starts
  // so in any case and no further token character follows.
  constexpr std::string_view kType = "multipart/form-data";
  std::size_t at = content_type.find_first_not_of(" \t");
  if (at == std::string_view::npos) return false;
  std::string_view rest = content_type.substr(at);
  if (rest.size() < kType.size()) return false;
  for (std::size_t i = 0; i < kType.size(); ++i) {
    char c = rest[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kType[i]) return false;
  }
  // The next character must not extend the subtype: "multipart/form-dataX" is refused, while
  // "multipart/form-data; boundary=a" and "multipart/form-data " pass.
  return rest.size() == kType.size() || !is_token_char(rest[kType.size()]);
}

http::Task<Result<MultipartOutcome>> read_multipart_form(http::Request& request,
                                                         std::size_t memory_limit) {
  std::string_view content_type = request.headers.get("Content-Type");
  // A missing Content-Type or another media type is reported as not_multipart, not as a failure.
  if (content_type.empty()) co_return MultipartOutcome::not_multipart;
  auto media = parse_media_type(content_type);
  if (!media || media->type != "multipart/form-data") co_return MultipartOutcome::not_multipart;
  const std::string* boundary = media->param("boundary");
  if (boundary == nullptr) co_return Error("multipart: Content-Type has no boundary parameter");
  if (boundary->empty()) co_return Error("multipart: the boundary parameter is empty");

  MultipartParser parser(*boundary, memory_limit);
  std::array<char, 16 * 1024> chunk;
  // A body of many parts that is already in takes tens of milliseconds to
  // go through: past its first chunks it is gone through in stretches
  // (WorkSlice), so that the thread's other connections and the request's
  // deadline are not held up, and it stops once the request is cancelled.
  WorkSlice slice(false);
  std::size_t chunks = 0;
  // Reading stops at the closing boundary; the rest of the body is left unread.
  while (!parser.done()) {
    auto got = co_await request.body->read(std::span<char>(chunk));
    if (!got) co_return got.error();
    // A read of 0 bytes is the end of the body: finish then fails unless the closing boundary was
    // seen.
    Status failed = *got == 0 ? parser.finish() : parser.feed(std::string_view(chunk.data(), *got));
    if (failed) co_return *failed;
    // Stretches begin only after four chunks of 16 KiB, so a body of up to 64 KiB is gone through
    // without yielding.
    if (++chunks == 4) slice.start();
    if (slice.over()) {
      co_await slice.yield();
      if (request.context.cancelled()) co_return Error("context canceled");
    }
  }
  co_return MultipartOutcome::parsed;
}

}  // namespace hosting::request_binding
