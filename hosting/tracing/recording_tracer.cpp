/*
 * Creates spans for the recording provider. A tracer draws a span id, and a trace id for a root,
 * from a per-thread random engine, then asks the shared sampler. It returns either a span that
 * only carries ids or a recording span that gathers name, attributes and status into a SpanData
 * and moves it to the processor on end. Every tracer and recording span holds the provider's
 * immutable State through a shared_ptr, which keeps alive the resource that SpanData points at.
 */
#include "hosting/tracing/recording_tracer.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include "hosting/tracing/non_recording.h"

namespace hosting::tracing {
namespace {

// The OpenTelemetry default: attributes beyond this count are dropped and
// counted.
constexpr std::size_t kAttributeCountLimit = 128;

// One engine per thread, seeded once from random_device, so drawing ids needs no lock.
std::mt19937_64& id_engine() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine;
}

template <std::size_t N>
void fill_random(std::array<std::uint8_t, N>& id) {
  // All zero means "no id", so draw again in the rare case it comes up.
  do {
    // Each 64-bit draw supplies eight bytes, low byte first: a 16-byte trace id takes two draws,
    // an 8-byte span id one; the inner bound stops at N when N is not a multiple of eight.
    for (std::size_t i = 0; i < N; i += 8) {
      std::uint64_t word = id_engine()();
      for (std::size_t k = 0; k < 8 && i + k < N; ++k) {
        id[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
      }
    }
  } while (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; }));
}

class RecordingSpan final : public Span {
 public:
  RecordingSpan(std::shared_ptr<const RecordingTracerProvider::State> state,
                std::string_view instrumentation_name, std::string_view name,
                context::SpanContext own, context::SpanContext parent, SpanKind kind)
      : state_(std::move(state)) {
    data_.name = std::string(name);
    data_.span_context = std::move(own);
    data_.parent = std::move(parent);
    data_.kind = kind;
    data_.start_time = std::chrono::system_clock::now();
    data_.instrumentation_name = std::string(instrumentation_name);
    data_.resource = &state_->resource;
  }

  const context::SpanContext& span_context() const override { return data_.span_context; }
  // Turns false after end(), which is what makes later set_attribute and set_status calls no-ops.
  bool is_recording() const override { return !ended_; }

  void set_attribute(std::string_view key, AttributeValue value) override {
    if (ended_) return;
    // A linear search keeps one entry per key; an existing key is replaced even when the limit has
    // been reached.
    for (auto& a : data_.attributes) {
      if (a.key == key) {
        a.value = std::move(value);
        return;
      }
    }
    // With 128 distinct keys already stored, each further new key only increments
    // dropped_attributes.
    if (data_.attributes.size() >= kAttributeCountLimit) {
      ++data_.dropped_attributes;
      return;
    }
    data_.attributes.push_back({std::string(key), std::move(value)});
  }

  void set_status(StatusCode code, std::string_view description) override {
    // Ignores unset, and freezes the status once it is ok; a later error replaces an earlier error
    // and its description.
    if (ended_ || code == StatusCode::unset || data_.status == StatusCode::ok) return;
    data_.status = code;
    data_.status_description = code == StatusCode::error ? std::string(description) : std::string();
  }

  void end() override {
    if (ended_) return;
    ended_ = true;
    data_.end_time = std::chrono::system_clock::now();
    if (state_->processor && data_.span_context.sampled()) {
      // data_ is moved out, so the ended_ flag set above must keep every later call away from it.
      state_->processor->on_end(std::move(data_));
    }
  }

 private:
  std::shared_ptr<const RecordingTracerProvider::State> state_;
  SpanData data_;
  bool ended_ = false;
};

class RecordingTracer final : public Tracer {
 public:
  RecordingTracer(std::shared_ptr<const RecordingTracerProvider::State> state,
                  std::string_view instrumentation_name)
      : state_(std::move(state)), instrumentation_name_(instrumentation_name) {}

  std::unique_ptr<Span> start(const context::Context& parent_ctx, std::string_view name,
                              SpanStartOptions options) override {
    const context::SpanContext& parent = parent_ctx.span_context();
    context::SpanContext own;
    // A child keeps the parent's trace id and trace state; a root gets a fresh trace id and an
    // empty trace state.
    if (parent.is_valid()) {
      own.trace_id = parent.trace_id;
      own.trace_state = parent.trace_state;
    } else {
      fill_random(own.trace_id);
    }
    fill_random(own.span_id);
    const bool sampled = state_->sampler.should_sample(parent, own.trace_id);
    // Bit 0 of flags is the sampled flag that trace headers carry.
    own.flags = sampled ? 1 : 0;
    // Without a processor nothing recorded would ever leave the span, so a
    // sampled span records nothing either: its ids and flag, which go into
    // logs and the reply's trace context, are the same.
    if (!sampled || !state_->processor) return std::make_unique<NonRecordingSpan>(std::move(own));

    auto span = std::make_unique<RecordingSpan>(state_, instrumentation_name_, name, std::move(own),
                                                parent.is_valid() ? parent : context::SpanContext{},
                                                options.kind);
    // Start attributes go through set_attribute, so the same replacement and count limit apply as
    // to later calls.
    for (auto& a : options.attributes) span->set_attribute(a.key, std::move(a.value));
    return span;
  }

 private:
  std::shared_ptr<const RecordingTracerProvider::State> state_;
  std::string instrumentation_name_;
};

}  // namespace

RecordingTracerProvider::RecordingTracerProvider(Options options)
    : state_(std::make_shared<const State>(State{ParentBasedRatioSampler(options.ratio),
                                                 std::move(options.resource),
                                                 std::move(options.processor)})) {}

std::shared_ptr<Tracer> RecordingTracerProvider::tracer(std::string_view instrumentation_name) {
  return std::make_shared<RecordingTracer>(state_, instrumentation_name);
}

bool RecordingTracerProvider::flush(std::chrono::milliseconds timeout) {
  // Without a processor nothing was ever queued, so there is nothing left to wait for.
  return state_->processor ? state_->processor->flush(timeout) : true;
}

}  // namespace hosting::tracing
