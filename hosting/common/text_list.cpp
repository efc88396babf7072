/*
 * Implements the packed list. push_back writes a length prefix and the bytes at the end of the
 * last block, opening a larger block when they don't fit. It also records the start of every
 * kStride-th element in marks_. operator[] and the iterator both start from a known position and
 * read forward, using settle to cross block ends. Copying compacts the blocks, and release_some
 * frees them a few at a time.
 */
#include "hosting/common/text_list.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace hosting {
namespace {

// A block's offsets are 32-bit, so that a position record stays small.
constexpr std::size_t kBlockLimit = std::numeric_limits<std::uint32_t>::max();

}  // namespace

TextList::TextList(const TextList& other) : size_(other.size_) {
  for (std::size_t i = 0; i < other.blocks_.size(); ++i) {
    const Block& block = other.blocks_[i];
    // Only the used part: a copy has no room to grow into, the next
    // push_back opens a block of its own.
    blocks_.push_back(Block{PageBlock(block.used), block.used});
    if (block.used != 0) std::memcpy(blocks_.back().bytes.data(), block.bytes.data(), block.used);
  }
  if (other.marks_used_ != 0) {
    marks_ = PageBlock(other.marks_used_ * sizeof(Position));
    // Room for exactly the used records, so the copy's next record() regrows the array.
    std::memcpy(marks_.data(), other.marks_.data(), other.marks_used_ * sizeof(Position));
    marks_used_ = other.marks_used_;
  }
}

TextList& TextList::operator=(const TextList& other) {
  // The copy is built first and then moved in: if the copy throws, *this is left unchanged.
  if (this != &other) *this = TextList(other);
  return *this;
}

TextList::TextList(TextList&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      marks_(std::move(other.marks_)),
      marks_used_(std::exchange(other.marks_used_, 0)),
      size_(std::exchange(other.size_, 0)) {}

TextList& TextList::operator=(TextList&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);
    marks_ = std::move(other.marks_);
    marks_used_ = std::exchange(other.marks_used_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void TextList::settle(Position& at) const noexcept {
  // read() can leave a position at the end of a full block; this loop moves it to the start of the
  // next block. On the last block it stays where it is.
  while (at.offset == blocks_[at.block].used && at.block + 1 < blocks_.size()) {
    ++at.block;
    at.offset = 0;
  }
}

std::string_view TextList::read(Position& at) const noexcept {
  const char* data = blocks_[at.block].bytes.data() + at.offset;
  std::size_t length = 0;
  std::size_t head = 0;
  // Decoding a length of 300: the first byte 0xac gives 44, the second byte 2 adds 2 << 7, so the
  // length is 300 and head is 2.
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(data[head++]);
    length |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) break;
  }
  at.offset += static_cast<std::uint32_t>(head + length);
  return {data + head, length};
}

std::string_view TextList::operator[](std::size_t index) const noexcept {
  Position at;
  // Element 0 needs no record. For index 37, reading starts from marks_[1], which is element 32,
  // and steps over 5 elements.
  if (index >= kStride) at = reinterpret_cast<const Position*>(marks_.data())[index / kStride - 1];
  for (std::size_t skip = index % kStride; skip > 0; --skip) {
    settle(at);
    read(at);
  }
  settle(at);
  return read(at);
}

void TextList::add_block(std::size_t size) { blocks_.push_back(Block{PageBlock(size), 0}); }

void TextList::grow_marks(std::size_t entries) {
  if (entries * sizeof(Position) <= marks_.size()) return;
  PageBlock grown(entries * sizeof(Position));
  if (marks_used_ != 0) std::memcpy(grown.data(), marks_.data(), marks_used_ * sizeof(Position));
  marks_ = std::move(grown);
}

void TextList::record(Position at) {
  if ((marks_used_ + 1) * sizeof(Position) > marks_.size()) {
    // Doubles the room for records, to at least 16 entries, so that appending a record takes
    // amortised constant time.
    grow_marks(std::max<std::size_t>(2 * marks_.size() / sizeof(Position), 16));
  }
  reinterpret_cast<Position*>(marks_.data())[marks_used_++] = at;
}

void TextList::reserve(std::size_t count, std::size_t packed_bytes) {
  // The whole reserve must fit one block, whose offsets are 32-bit.
  if (packed_bytes > kBlockLimit) throw std::length_error("TextList: texts too long");
  if (packed_bytes != 0 &&
      (blocks_.empty() || blocks_.back().bytes.size() - blocks_.back().used < packed_bytes)) {
    add_block(packed_bytes);
  }
  // Takes a total, not an increment: with size_ 0 and count 40, two records are needed, for
  // elements 16 and 32.
  grow_marks((size_ + count) / kStride);
}

void TextList::push_back(std::string_view text) {
  const std::size_t need = packed_size(text.size());
  if (need > kBlockLimit) throw std::length_error("TextList: text too long");
  if (blocks_.empty() || blocks_.back().bytes.size() - blocks_.back().used < need) {
    // Block sizes double from kFirstBlock up to kMaxBlock; a longer text gets a block of its own
    // exact size.
    const std::size_t next =
        blocks_.empty() ? kFirstBlock
                        : std::clamp(2 * blocks_.back().bytes.size(), kFirstBlock, kMaxBlock);
    add_block(std::max(next, need));
  }
  Block& block = blocks_.back();
  const Position at{static_cast<std::uint32_t>(blocks_.size() - 1),
                    static_cast<std::uint32_t>(block.used)};
  // Recorded before the write: when size_ is 16, this push writes element 16.
  if (size_ != 0 && size_ % kStride == 0) record(at);
  char* out = block.bytes.data() + block.used;
  std::size_t n = text.size();
  // Low group first; the high bit marks that another group follows.
  while (n >= 0x80) {
    *out++ = static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  *out++ = static_cast<char>(n);
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  // Matches what the loop wrote: a 200-byte text takes 2 length bytes plus 200.
  block.used += need;
  ++size_;
}

void TextList::clear() noexcept {
  blocks_.clear();
  marks_ = PageBlock();
  marks_used_ = 0;
  size_ = 0;
}

std::size_t TextList::storage_size() const noexcept {
  std::size_t bytes = marks_.size() + blocks_.overhead();
  for (std::size_t i = 0; i < blocks_.size(); ++i) bytes += blocks_[i].bytes.size();
  return bytes;
}

bool TextList::release_some() noexcept {
  size_ = 0;
  // The small blocks go together; a mapped block is a step of its own.
  while (!blocks_.empty()) {
    const bool mapped = blocks_.back().bytes.size() >= PageBlock::kMapped;
    blocks_.pop_back();
    // Each false return leaves marks_ in place; the final clear() frees it.
    if (mapped && !blocks_.empty()) return false;
  }
  clear();
  return true;
}

bool operator==(const TextList& a, const TextList& b) noexcept {
  // Compares texts, not block layout, so a compacted copy equals its source.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace hosting
