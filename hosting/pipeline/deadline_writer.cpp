/*
 * Buffers an inner reply under one mutex until the serving side forwards it (copy_out) or answers
 * instead (time_out); after time_out, inner status calls do nothing and writes fail.
 */
#include "hosting/pipeline/deadline_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace hosting::pipeline {

void DeadlineWriter::write_header(int code) {
  std::lock_guard lock(mu_);
  // Checked before the range, so only the first call's code is validated.
  if (status_written_) return;
  if (code < 100 || code > 599) {
    throw std::invalid_argument(fmt::format("invalid WriteHeader code {}", code));
  }
  if (timed_out_) return;
  status_ = code;
  status_written_ = true;
}

http::WriteResult DeadlineWriter::write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (timed_out_) return {0, http::WriteErrc::late_write};
  // A body write pins the status at 200, so later write_header calls are ignored.
  status_written_ = true;
  body_.append(bytes);
  return {bytes.size(), {}};
}

void DeadlineWriter::copy_out() {
  std::lock_guard lock(mu_);
  http::Headers& out = outer_->header();
  const auto& entries = headers_.entries();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    // Each name once, at its first entry (names are kept canonical).
    auto same = [&](const auto& e) { return e.first == it->first; };
    // Removing at the first entry only means two Set-Cookie entries clear the name once, and the
    // next loop adds both.
    if (std::find_if(entries.begin(), it, same) == it) out.remove(it->first);
  }
  for (const auto& [name, value] : headers_.entries()) out.add(name, value);
  // A 200 goes unsaid: the body write implies it, and the outer recorders
  // already hold 200.
  if (status_ != 200) outer_->write_header(status_);
  outer_->write(body_);
}

void DeadlineWriter::time_out(int code) {
  std::lock_guard lock(mu_);
  outer_->write_header(code);
  outer_->write("Request Timeout");
  timed_out_ = true;
}

}  // namespace hosting::pipeline
