#include "hosting/http/buffered_response_writer.h"

#include <fmt/format.h>

#include <stdexcept>

namespace hosting::http {
bool status_allows_body(int code) noexcept {
  return !((code >= 100 && code <= 199) || code == 204 || code == 304);
}

void BufferedResponseWriter::write_header(int code) {
  if (code < 100 || code > 999) {
    throw std::invalid_argument(fmt::format("invalid WriteHeader code {}", code));
  }
  if (status_written_ || code < 200) return;
  status_ = code;
  status_written_ = true;
}

WriteResult BufferedResponseWriter::write(std::string_view bytes) {
  if (!status_written_) write_header(200);
  if (!status_allows_body(status_)) return {0, WriteErrc::body_not_allowed};
  // A large first write gets room for a short tail (a text's newline) too,
  // so that the tail does not double a buffer of megabytes.
  if (body_.empty() && bytes.size() > kKeepAbove) body_.reserve(bytes.size() + kTailRoom);
  body_.append(bytes);
  return {bytes.size(), {}};
}

void BufferedResponseWriter::cut_body(std::size_t size) {
  if (size >= body_.size()) return;
  body_.resize(size);
  body_.shrink_to_fit();
}

void BufferedResponseWriter::reset() {
  headers_.clear();
  if (body_.capacity() > kKeepAbove) {
    std::string().swap(body_);
  } else {
    body_.clear();
  }
  status_ = 200;
  status_written_ = false;
}

}  // namespace hosting::http
