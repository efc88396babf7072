#include "hosting/binding/packed_text_list.h"

#include <algorithm>
#include <utility>

namespace hosting::binding {

// A short list is kept as it will be taken, unpacked: packing pays only for
// long ones. The first element past kDirect packs what came before.
constexpr std::size_t kDirect = 16;
constexpr std::size_t kChunk = 64 * 1024;

// The room an element takes packed: its length's 7-bit groups, then its bytes.
std::size_t packed_size(std::size_t n) {
  std::size_t groups = 1;
  for (; n >= 0x80; n >>= 7) ++groups;
  return groups;
}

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

void PackedTextList::pack(std::string_view text) {
  const std::size_t need = packed_size(text.size()) + text.size();
  if (chunks_.empty() || chunks_.back().size() + need > chunks_.back().capacity()) {
    chunks_.emplace_back().reserve(std::max(kChunk, need));
  }
  std::string& bytes = chunks_.back();
  // Length as 7-bit groups, low group first, the high bit marking more.
  std::size_t n = text.size();
  while (n >= 0x80) {
    bytes.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  bytes.push_back(static_cast<char>(n));
  bytes.append(text);
}

void PackedTextList::add_null() {
  ++size_;
  if (unfit_) return;
  if (keep_direct()) {
    unpacked_.emplace_back();
    return;
  }
  pack({});  // an empty slot reads as an empty text
}

void PackedTextList::add_unfit() {
  ++size_;
  ++non_null_;
  unfit_ = true;
  std::vector<std::string>().swap(chunks_);
  std::vector<std::string>().swap(unpacked_);
}

bool PackedTextList::unpack_some(std::size_t max_items) {
  if (unpacked_.size() == size_) return true;
  if (unpacked_.empty()) unpacked_.reserve(size_);
  for (std::size_t i = 0; i < max_items && unpacked_.size() < size_; ++i) {
    if (chunk_ < chunks_.size() && cursor_ == chunks_[chunk_].size()) {
      ++chunk_;
      cursor_ = 0;
    }
    if (chunk_ == chunks_.size()) break;  // nothing packed (a short list, taken)
    const char* data = chunks_[chunk_].data();
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(data[cursor_++]);
      n |= static_cast<std::size_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    unpacked_.emplace_back(data + cursor_, n);
    cursor_ += n;
  }
  return unpacked_.size() == size_ || chunk_ == chunks_.size();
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
  chunk_ = 0;
  cursor_ = 0;
  return out;
}

}  // namespace hosting::binding
