#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hosting/tracing/resource.h"
#include "hosting/tracing/span_exporter.h"
#include "hosting/tracing/span_processor.h"

namespace hosting::tracing {

struct BatchOptions {
  std::size_t max_queue_size = 2048;
  std::size_t max_export_batch_size = 512;
  std::chrono::milliseconds schedule_delay{5000};
  std::chrono::milliseconds export_timeout{30000};

  // The defaults above with OTEL_BSP_MAX_QUEUE_SIZE,
  // OTEL_BSP_MAX_EXPORT_BATCH_SIZE, OTEL_BSP_SCHEDULE_DELAY and
  // OTEL_BSP_EXPORT_TIMEOUT (milliseconds) over them. A value that is not a
  // positive whole number is reported to the tracing error handler and the
  // default kept. The batch size never exceeds the queue size.
  static BatchOptions from_environment(const EnvLookup& getenv);
};

// Queues finished spans and hands them to the exporter on a thread of its
// own: a batch goes out when `max_export_batch_size` spans wait or
// `schedule_delay` after the previous export, whichever comes first. A span
// that finds the queue full is dropped, so request threads never wait on
// the exporter. Export failures go to the tracing error handler and their
// spans are lost.
//
// Destruction stops the thread without exporting what is still queued;
// call flush() first to send it.
class BatchSpanProcessor final : public SpanProcessor {
 public:
  BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter, BatchOptions options);
  ~BatchSpanProcessor() override;
  BatchSpanProcessor(const BatchSpanProcessor&) = delete;
  BatchSpanProcessor& operator=(const BatchSpanProcessor&) = delete;

  void on_end(SpanData span) override;
  bool flush(std::chrono::milliseconds timeout) override;

  const BatchOptions& options() const noexcept { return options_; }
  // Spans refused because the queue was full.
  std::uint64_t dropped() const;

 private:
  void run();
  void export_batch(std::vector<SpanData>& batch);

  const BatchOptions options_;
  std::unique_ptr<SpanExporter> exporter_;

  mutable std::mutex mu_;
  std::condition_variable wake_;     // the worker: a full batch, a flush, a stop
  std::condition_variable flushed_;  // flush() callers
  std::vector<SpanData> queue_;
  std::uint64_t dropped_ = 0;
  std::uint64_t flush_requested_ = 0;  // generations: requested and completed
  std::uint64_t flush_done_ = 0;
  bool stop_ = false;
  std::thread worker_;  // last: starts once everything above exists
};

}  // namespace hosting::tracing
