#include "hosting/binding/text_list_release.h"

#include <algorithm>
#include <cstdint>

#include "hosting/common/page_block.h"

namespace hosting::binding {
namespace {

// Below this many texts a list goes at once: its storage is at most 128 KiB
// and even a list of long texts frees in well under a millisecond.
constexpr std::size_t kLong = 4096;

// Emptied storage goes back in bands of this many bytes, each once the
// shortening has passed below its start. A call per band rather than per
// step: giving pages back makes every other thread of the process drop them
// from its address cache, which costs more than the pages themselves when
// done in small pieces.
constexpr std::uintptr_t kBand = 2 * 1024 * 1024;

std::uintptr_t band_above(std::uintptr_t at) { return (at + kBand - 1) & ~(kBand - 1); }

}  // namespace

bool is_long_list(const std::vector<std::string>& list) noexcept { return list.capacity() > kLong; }

bool release_step(std::vector<std::string>& list, std::size_t max_items) {
  if (!is_long_list(list)) {
    std::vector<std::string>().swap(list);
    return true;
  }
  const std::size_t size = list.size();
  const std::size_t keep = size > max_items ? size - max_items : 0;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(keep), list.end());
  if (keep == 0) {
    std::vector<std::string>().swap(list);
    return true;
  }
  // The storage from the new end on is the list's own and holds nothing.
  // The bands that this step uncovered go back to the system; the bands
  // above them went with earlier steps, and the storage past the last text
  // was never touched, so it has no pages to give back.
  const auto begin = reinterpret_cast<std::uintptr_t>(list.data());
  const std::uintptr_t storage_end = begin + list.capacity() * sizeof(std::string);
  const std::uintptr_t from = band_above(begin + keep * sizeof(std::string));
  const std::uintptr_t to = std::min(band_above(begin + size * sizeof(std::string)), storage_end);
  if (from < to) discard_pages(reinterpret_cast<void*>(from), reinterpret_cast<void*>(to));
  return false;
}

}  // namespace hosting::binding
