#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hosting/common/result.h"
#include "hosting/http/request.h"
#include "hosting/http/task.h"

namespace hosting::request_binding {

// How much a multipart form may hold in memory: the bytes of its named,
// non-file values taken together.
inline constexpr std::size_t kMultipartMemoryLimit = 32 * 1024 * 1024;

// The longest header block of one part, and the longest boundary line.
inline constexpr std::size_t kMaxMultipartHeaderBytes = 64 * 1024;

// Checks a multipart/form-data body as it streams in: boundary lines, part
// headers, and the closing boundary. Part contents are discarded as they
// pass; only an unfinished line or the tail that may begin a boundary is
// kept, so memory stays small for any body. The values of named parts that
// are not files count against the memory limit as if they were kept.
//
// Lines may end in CRLF or, when the first boundary line does, in LF alone.
// The preamble before the first boundary and anything after the closing one
// are ignored.
//
// Thread safety: none; a parser belongs to one request.
class MultipartParser {
 public:
  MultipartParser(std::string_view boundary, std::size_t memory_limit);

  // Takes the next bytes of the body, split anywhere. Once the closing
  // boundary has been seen, further bytes are ignored; after a failure the
  // same failure is returned again.
  Status feed(std::string_view bytes);

  // The body has ended: fails unless the closing boundary was seen.
  Status finish();

  // The closing boundary has been seen; the rest of the body is not needed.
  bool done() const noexcept { return state_ == State::done; }

  // The parts begun so far.
  std::size_t parts() const noexcept { return parts_; }

 private:
  enum class State { preamble, headers, content, boundary_line, done };

  void run();
  bool step();
  bool step_preamble();
  bool step_headers();
  bool step_content();
  bool step_boundary_line();

  std::string_view pending() const noexcept { return std::string_view(buffer_).substr(pos_); }
  std::string_view next_line() const;
  bool is_delimiter(std::string_view line);
  bool is_final(std::string_view line) const;
  int match_after(std::string_view text, std::size_t at) const;
  void start_part();
  void begin_content();
  bool consume_content(std::size_t n);
  bool fail(std::string text);  // records the failure; false: no progress

  std::string dash_boundary_;  // "--" and the boundary
  std::string newline_ = "\r\n";
  std::string delimiter_;  // newline_ and dash_boundary_: where a part's content ends
  std::size_t memory_limit_;

  State state_ = State::preamble;
  Status error_;
  bool at_end_ = false;
  std::string buffer_;
  std::size_t pos_ = 0;  // bytes of buffer_ already used

  bool skipping_line_ = false;  // preamble: a line that cannot be a boundary
  std::size_t parts_ = 0;
  std::size_t header_bytes_ = 0;
  bool have_header_ = false;
  bool in_disposition_ = false;
  std::string disposition_;
  bool at_content_start_ = false;
  bool counts_ = false;  // the current part is a value held in memory
  std::size_t value_bytes_ = 0;
};

// `not_multipart` is the one outcome that says the request is no multipart
// form at all (no Content-Type, a malformed one, or another media type); it
// is not a failure of the body.
enum class MultipartOutcome { parsed, not_multipart };

// False only when read_multipart_form would answer not_multipart for this
// Content-Type value: a check without allocation, so that the many requests
// that are no multipart form never start the reader.
bool may_be_multipart_form(std::string_view content_type) noexcept;

// When the request's Content-Type is multipart/form-data, reads its body
// through a MultipartParser until the closing boundary. Errors are whole
// texts for the client; a read error of the body is returned unchanged.
http::Task<Result<MultipartOutcome>> read_multipart_form(
    http::Request& request, std::size_t memory_limit = kMultipartMemoryLimit);

}  // namespace hosting::request_binding
