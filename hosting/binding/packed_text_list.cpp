#include "hosting/binding/packed_text_list.h"

#include <utility>

namespace hosting::binding {

// A short list is kept as it will be taken, unpacked: packing pays only for
// long ones. The first element past kDirect packs what came before.
constexpr std::size_t kDirect = 16;

bool PackedTextList::keep_direct() {
  if (size_ <= kDirect) {
    if (unpacked_.empty()) unpacked_.reserve(kDirect);
    return true;
  }
  if (!unpacked_.empty()) {
    for (std::string& text : unpacked_) pack(text);
    std::vector<std::string>().swap(unpacked_);
  }
  return false;
}

void PackedTextList::add(std::string_view text) {
  ++size_;
  ++non_null_;
  if (unfit_) return;  // the list fails whole: its elements are not needed
  if (keep_direct()) {
    unpacked_.emplace_back(text);
    return;
  }
  pack(text);
}

void PackedTextList::pack(std::string_view text) {  // Length as 7-bit groups, low group first, the high bit marking more.
  std::size_t n = text.size();
  while (n >= 0x80) {
    bytes_.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  bytes_.push_back(static_cast<char>(n));
  bytes_.append(text);
}

void PackedTextList::add_null() {
  ++size_;
  if (unfit_) return;
  if (keep_direct()) {
    unpacked_.emplace_back();
    return;
  }
  bytes_.push_back('\0');  // an empty slot reads as an empty text
}

void PackedTextList::add_unfit() {
  ++size_;
  ++non_null_;
  unfit_ = true;
  std::string().swap(bytes_);
  std::vector<std::string>().swap(unpacked_);
}

bool PackedTextList::unpack_some(std::size_t max_items) {
  if (unpacked_.size() == size_) return true;
  if (unpacked_.empty()) unpacked_.reserve(size_);
  const char* data = bytes_.data();
  for (std::size_t i = 0; i < max_items && unpacked_.size() < size_ && cursor_ < bytes_.size(); ++i) {
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(data[cursor_++]);
      n |= static_cast<std::size_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    unpacked_.emplace_back(data + cursor_, n);
    cursor_ += n;
  }
  return unpacked_.size() == size_ || cursor_ >= bytes_.size();
}

std::vector<std::string> PackedTextList::take() {
  while (!unpack_some(size_)) {
  }
  if (takers_ > 1) {
    --takers_;
    return unpacked_;
  }
  std::vector<std::string> out = std::move(unpacked_);
  unpacked_ = {};
  cursor_ = 0;
  return out;
}

}  // namespace hosting::binding
