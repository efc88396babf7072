#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hosting::binding {

// Letting a list of texts go in steps. A list bound from a large body can
// hold millions of texts in tens of megabytes: destroying it in one go
// holds the thread for milliseconds, most of them spent giving the pages
// back. Long lists are instead shortened from the back a step at a time,
// and the storage they leave empty goes back to the system as they go, so
// that freeing it at the end finds almost nothing left to unmap.

// Whether `list` is long enough to be let go in steps.
bool is_long_list(const std::vector<std::string>& list) noexcept;

// One step: destroys up to `max_items` texts from the back of `list`,
// giving back the storage emptied so far in bands of 2 MiB; frees the
// storage once the list is empty. A short list goes at once. Returns true
// when the list is empty and holds no storage.
bool release_step(std::vector<std::string>& list, std::size_t max_items);

}  // namespace hosting::binding
