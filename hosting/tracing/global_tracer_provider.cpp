// The process-wide provider, apart from the interfaces in tracer.h: its
// default is the non-recording provider, which implements them.

#include <mutex>
#include <utility>

#include "hosting/tracing/non_recording.h"
#include "hosting/tracing/tracer.h"

namespace hosting::tracing {
namespace {

struct GlobalProvider {
  std::mutex mu;
  std::shared_ptr<TracerProvider> provider = std::make_shared<NonRecordingTracerProvider>();
};

GlobalProvider& global() {
  static GlobalProvider g;
  return g;
}

}  // namespace

std::shared_ptr<TracerProvider> global_tracer_provider() {
  auto& g = global();
  std::lock_guard lock(g.mu);
  return g.provider;
}

void set_global_tracer_provider(std::shared_ptr<TracerProvider> provider) {
  if (!provider) return;
  auto& g = global();
  std::lock_guard lock(g.mu);
  // The old provider is released outside the lock by `provider`'s destructor.
  std::swap(g.provider, provider);
}

}  // namespace hosting::tracing
