#include "hosting/binding/packed_text_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "hosting/binding/text_list_release.h"

namespace hosting::binding {

// A short list is kept as it will be taken, unpacked: packing pays only for
// long ones. The first element past kDirect packs what came before.
constexpr std::size_t kDirect = 16;
// Most lists that pack at all are short: their first chunk comes from the
// allocator; the chunks after it have pages of their own (PageBlock), which
// go back to the system as soon as they are unpacked.
constexpr std::size_t kFirstChunk = 4 * 1024;
constexpr std::size_t kChunk = 256 * 1024;
static_assert(kChunk >= PageBlock::kMapped);

// The room an element takes packed: its length's 7-bit groups, then its bytes.
std::size_t packed_size(std::size_t n) {
  std::size_t groups = 1;
  for (; n >= 0x80; n >>= 7) ++groups;
  return groups + n;
}

void PackedTextList::pack_direct() {
  for (const std::string& text : unpacked_) pack(text);
  std::vector<std::string>().swap(unpacked_);
}

void PackedTextList::add(std::string_view text) {
  ++size_;
  ++non_null_;
  if (unfit_) return;  // the list fails whole: its elements are not needed
  if (size_ <= kDirect) {
    if (unpacked_.empty()) unpacked_.reserve(kDirect);
    unpacked_.emplace_back(text);
    return;
  }
  if (size_ == kDirect + 1) pack_direct();
  pack(text);
}

void PackedTextList::add_null() {
  ++size_;
  if (unfit_) return;
  if (size_ <= kDirect) {
    if (unpacked_.empty()) unpacked_.reserve(kDirect);
    unpacked_.emplace_back();
    return;
  }
  if (size_ == kDirect + 1) pack_direct();
  pack({});  // an empty slot reads as an empty text
}

void PackedTextList::pack(std::string_view text) {
  std::size_t n = text.size();
  const std::size_t need = packed_size(n);
  if (chunks_.empty() || chunks_.back().bytes.size() - chunks_.back().used < need) {
    chunks_.push_back({PageBlock(std::max(chunks_.empty() ? kFirstChunk : kChunk, need))});
  }
  Chunk& chunk = chunks_.back();
  char* out = chunk.bytes.data() + chunk.used;
  // Length as 7-bit groups, low group first, the high bit marking more.
  while (n >= 0x80) {
    *out++ = static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  *out++ = static_cast<char>(n);
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  chunk.used += need;
}

void PackedTextList::add_unfit() {
  ++size_;
  ++non_null_;
  unfit_ = true;
  std::vector<Chunk>().swap(chunks_);
  std::vector<std::string>().swap(unpacked_);
}

bool PackedTextList::unpack_some(std::size_t max_items) {
  if (unpacked_.size() == size_) return true;
  if (unpacked_.empty()) unpacked_.reserve(size_);
  for (std::size_t i = 0; i < max_items && unpacked_.size() < size_; ++i) {
    if (chunk_ < chunks_.size() && cursor_ == chunks_[chunk_].used) {
      chunks_[chunk_] = Chunk();  // every element of it is unpacked
      ++chunk_;
      cursor_ = 0;
    }
    if (chunk_ == chunks_.size()) break;  // nothing packed (a short list, taken)
    const char* data = chunks_[chunk_].bytes.data();
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(data[cursor_++]);
      n |= static_cast<std::size_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    unpacked_.emplace_back(data + cursor_, n);
    cursor_ += n;
  }
  if (unpacked_.size() == size_) {
    std::vector<Chunk>().swap(chunks_);
    chunk_ = 0;
    cursor_ = 0;
    return true;
  }
  return chunk_ == chunks_.size();
}

std::vector<std::string> PackedTextList::take() {
  while (!unpack_some(size_)) {
  }
  if (takers_ > 1) {
    --takers_;
    return unpacked_;
  }
  return std::exchange(unpacked_, {});
}

bool PackedTextList::release_some(std::size_t max_items) {
  if (!release_step(unpacked_, max_items)) return false;
  if (!chunks_.empty()) chunks_.pop_back();
  return chunks_.empty();
}

}  // namespace hosting::binding
