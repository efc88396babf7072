#include "hosting/configload/json_text_writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "hosting/binding/json_reader.h"

namespace hosting::configload {

Status JsonTextWriter::open(char bracket) {
  if (first_.size() >= binding::kMaxJsonDepth) {
    return Error(fmt::format("document nests deeper than {} levels", binding::kMaxJsonDepth));
  }
  if (auto failed = begin_value()) return failed;
  if (auto failed = append(std::string_view(&bracket, 1))) return failed;
  first_.push_back(true);
  return std::nullopt;
}

void JsonTextWriter::close(char bracket) {
  // Closing never fails: the budget is only checked while growing, and the
  // caller stops at the first failure anyway.
  out_.push_back(bracket);
  first_.pop_back();
}

Status JsonTextWriter::key(std::string_view text) {
  if (auto failed = begin_value()) return failed;
  if (auto failed = append_escaped(text)) return failed;
  after_key_ = true;
  return append(":");
}

Status JsonTextWriter::string(std::string_view text) {
  if (auto failed = begin_value()) return failed;
  return append_escaped(text);
}

Status JsonTextWriter::literal(std::string_view text) {
  if (auto failed = begin_value()) return failed;
  return append(text);
}

std::string JsonTextWriter::finish() && {
  out_.push_back('\n');
  return std::move(out_);
}

Status JsonTextWriter::begin_value() {
  if (after_key_) {
    after_key_ = false;
    return std::nullopt;
  }
  if (!first_.empty()) {
    if (!first_.back()) return append(",");
    first_.back() = false;
  }
  return std::nullopt;
}

Error JsonTextWriter::too_large() {
  return Error(fmt::format("document too large: more than {} bytes as JSON", kMaxJsonText));
}

Status JsonTextWriter::append(std::string_view raw) {
  if (out_.size() + raw.size() > kMaxJsonText) return too_large();
  out_.append(raw);
  return std::nullopt;
}

Status JsonTextWriter::append_escaped(std::string_view text) {
  // Escaped in place and measured afterwards: the text may overshoot the
  // budget by one string, which is then taken back.
  std::size_t start = out_.size();
  out_.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (c < 0x20) {
          out_ += fmt::format("\\u{:04x}", c);
        } else {
          out_.push_back(static_cast<char>(c));
        }
    }
  }
  out_.push_back('"');
  if (out_.size() > kMaxJsonText) {
    out_.resize(start);
    return too_large();
  }
  return std::nullopt;
}

Result<std::string> plain_decimal(double value) {
  if (std::isnan(value)) return Error("json: NaN has no JSON form");
  if (std::isinf(value)) {
    return Error(fmt::format("json: {}infinity has no JSON form", value < 0 ? "-" : "+"));
  }
  // Fixed notation of a double never needs more than 309 integer digits or
  // 767 fraction digits, and the shortest round trip stays far below that.
  char buf[1100];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return Error("json: number cannot be written");
  return std::string(buf, end);
}

}  // namespace hosting::configload
