#include "hosting/tracing/batch_span_processor.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "hosting/common/quote.h"
#include "hosting/tracing/error_handler.h"

namespace hosting::tracing {
namespace {

using Clock = std::chrono::steady_clock;

// A positive whole number from the variable, none when unset; a value that
// is not one is reported and ignored.
std::optional<std::int64_t> positive_setting(const EnvLookup& getenv, const char* name) {
  const char* raw = getenv(name);
  if (!raw) return std::nullopt;
  std::string_view text(raw);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) {
    report_error(fmt::format("invalid value for {}: {}", name, quote(text)));
    return std::nullopt;
  }
  return value;
}

}  // namespace

BatchOptions BatchOptions::from_environment(const EnvLookup& getenv) {
  BatchOptions o;
  if (auto v = positive_setting(getenv, "OTEL_BSP_MAX_QUEUE_SIZE")) {
    o.max_queue_size = static_cast<std::size_t>(*v);
  }
  if (auto v = positive_setting(getenv, "OTEL_BSP_MAX_EXPORT_BATCH_SIZE")) {
    o.max_export_batch_size = static_cast<std::size_t>(*v);
  }
  if (auto v = positive_setting(getenv, "OTEL_BSP_SCHEDULE_DELAY")) {
    o.schedule_delay = std::chrono::milliseconds(*v);
  }
  if (auto v = positive_setting(getenv, "OTEL_BSP_EXPORT_TIMEOUT")) {
    o.export_timeout = std::chrono::milliseconds(*v);
  }
  o.max_export_batch_size = std::min(o.max_export_batch_size, o.max_queue_size);
  return o;
}

BatchSpanProcessor::BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter, BatchOptions options)
    : options_([&] {
        // Guard the worker against sizes of zero from a caller that skipped
        // from_environment: a batch of none would never go out.
        options.max_queue_size = std::max<std::size_t>(options.max_queue_size, 1);
        options.max_export_batch_size =
            std::clamp<std::size_t>(options.max_export_batch_size, 1, options.max_queue_size);
        return options;
      }()),
      exporter_(std::move(exporter)),
      worker_([this] { run(); }) {}

BatchSpanProcessor::~BatchSpanProcessor() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
  // Wake flush() callers that would otherwise wait out their time-out.
  flushed_.notify_all();
}

void BatchSpanProcessor::on_end(SpanData span) {
  if (!span.span_context.sampled()) return;
  bool full_batch = false;
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    if (queue_.size() >= options_.max_queue_size) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(span));
    full_batch = queue_.size() == options_.max_export_batch_size;
  }
  if (full_batch) wake_.notify_one();
}

bool BatchSpanProcessor::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (stop_) return queue_.empty();
  const std::uint64_t mine = ++flush_requested_;
  wake_.notify_one();
  return flushed_.wait_for(lock, timeout, [&] { return flush_done_ >= mine || stop_; }) &&
         flush_done_ >= mine;
}

std::uint64_t BatchSpanProcessor::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void BatchSpanProcessor::run() {
  std::unique_lock lock(mu_);
  auto next_export = Clock::now() + options_.schedule_delay;
  for (;;) {
    wake_.wait_until(lock, next_export, [&] {
      return stop_ || queue_.size() >= options_.max_export_batch_size ||
             flush_requested_ != flush_done_;
    });
    if (stop_) return;
    const std::uint64_t flush_target = flush_requested_;
    const bool flushing = flush_target != flush_done_;
    // A flush sends what was queued when the worker saw it; spans that
    // arrive meanwhile wait for the next round, so a busy service cannot
    // keep a flush going for ever.
    std::size_t owed = flushing ? queue_.size() : 0;
    do {
      const std::size_t n = std::min(queue_.size(), options_.max_export_batch_size);
      std::vector<SpanData> batch(std::make_move_iterator(queue_.begin()),
                                  std::make_move_iterator(queue_.begin() + n));
      queue_.erase(queue_.begin(), queue_.begin() + n);
      owed -= std::min(owed, n);
      if (!batch.empty()) {
        lock.unlock();
        export_batch(batch);
        lock.lock();
      }
      if (stop_) return;
    } while (owed > 0);
    if (flushing) {
      flush_done_ = flush_target;
      flushed_.notify_all();
    }
    next_export = Clock::now() + options_.schedule_delay;
  }
}

void BatchSpanProcessor::export_batch(std::vector<SpanData>& batch) {
  // The worker outlives any one exporter failure: whatever the exporter
  // throws is reported like the errors it returns.
  try {
    if (Status failed = exporter_->export_spans(batch, options_.export_timeout)) {
      report_error(failed->text());
    }
  } catch (const std::exception& e) {
    report_error(e.what());
  } catch (...) {
    report_error("span exporter failed with an unknown exception");
  }
}

}  // namespace hosting::tracing
