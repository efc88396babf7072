/*
 * Holds the single process-wide switch, created on first use.
 */
#include "hosting/metrics/recording_switch.h"

namespace hosting::metrics {

RecordingSwitch& recording_switch() {
  static RecordingSwitch sw;
  return sw;
}

}  // namespace hosting::metrics
