/*
 * Reports a failed harness property on stderr, then aborts so the run ends as a finding.
 */
#include "support/fuzz_input.h"

#include <cstdio>
#include <cstdlib>

namespace tolvaran::fuzz {

void property_failed(const char* what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

}  // namespace tolvaran::fuzz
