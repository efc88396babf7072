/*
 * Checks BatchSpanProcessor, which queues ended sampled spans and hands them in batches to an
 * exporter on its own worker thread. Also checks BatchOptions::from_environment. ProbeExporter
 * records each batch in a Shared block that the test holds too, guarded by one mutex and condition
 * variable. By setting hold, the test can park the worker inside export_spans and watch the queue
 * fill behind it. Fixture wires a fresh Shared into a new processor.
 */
#include "hosting/tracing/batch_span_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/hosting/tracing/tracing_test_support.h"

namespace hosting::tracing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::ErrorCapture;
using testing::fake_env;
using testing::sampled_span;
using Names = std::vector<std::string>;

// Bounds every wait and every flush expected to succeed, so a stuck worker fails the test after 10
// s instead of hanging it.
constexpr auto kBound = 10s;

// Keeps the names of each batch; can hold the export thread inside
// export_spans until released, and can fail every export.
class ProbeExporter final : public SpanExporter {
 public:
  // State shared by the test thread and the worker; export_spans and release change it under mu
  // and notify_all afterwards so waiters recheck.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Names> batches;
    std::chrono::milliseconds last_timeout{0};
    bool hold = false;
    bool inside = false;
    std::optional<std::string> fail;

    // Returns false if ready is still false after kBound; ready runs with mu held, so it may read
    // the fields directly.
    bool wait(const std::function<bool()>& ready) {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, kBound, ready);
    }
    void release() {
      std::lock_guard lock(mu);
      hold = false;
      cv.notify_all();
    }
  };

  explicit ProbeExporter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Marks inside and notifies before blocking, so a test waiting on inside knows the worker has
  // taken its batch. It then waits until hold is cleared, records the names and the timeout, and
  // returns an Error when fail is set; std::nullopt means success.
  Status export_spans(std::span<const SpanData> batch, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(shared_->mu);
    shared_->inside = true;
    shared_->cv.notify_all();
    shared_->cv.wait(lock, [&] { return !shared_->hold; });
    shared_->inside = false;
    Names names;
    for (const auto& s : batch) names.push_back(s.name);
    shared_->batches.push_back(std::move(names));
    shared_->last_timeout = timeout;
    shared_->cv.notify_all();
    if (shared_->fail) return Error(*shared_->fail);
    return std::nullopt;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

struct Fixture {
  explicit Fixture(BatchOptions options, bool hold = false)
      : shared(std::make_shared<ProbeExporter::Shared>()) {
    // hold is set before the processor exists, so the worker cannot reach export_spans ahead of
    // it.
    shared->hold = hold;
    processor =
        std::make_unique<BatchSpanProcessor>(std::make_unique<ProbeExporter>(shared), options);
  }
  std::vector<Names> batches() {
    std::lock_guard lock(shared->mu);
    return shared->batches;
  }

  // Declared before processor, so the processor is destroyed first while this block is still
  // alive.
  std::shared_ptr<ProbeExporter::Shared> shared;
  std::unique_ptr<BatchSpanProcessor> processor;
};

BatchOptions options(std::size_t queue, std::size_t batch, std::chrono::milliseconds delay) {
  BatchOptions o;
  o.max_queue_size = queue;
  o.max_export_batch_size = batch;
  o.schedule_delay = delay;
  // An unusual timeout lets a test confirm that the exporter receives this value.
  o.export_timeout = 1234ms;
  return o;
}

TEST(BatchSpanProcessor, AFullBatchGoesOutAtOnceAndFlushSendsTheRest) {
  // A 1 h delay keeps the timer out of play: only the third span, which fills a batch of 3,
  // triggers an export.
  Fixture f(options(10, 3, 1h));
  for (const char* name : {"a", "b", "c", "d", "e"}) f.processor->on_end(sampled_span(name));
  ASSERT_TRUE(f.shared->wait([&] { return !f.shared->batches.empty(); }));
  EXPECT_THAT(f.batches(), ElementsAre(Names{"a", "b", "c"}));

  EXPECT_TRUE(f.processor->flush(kBound));
  EXPECT_THAT(f.batches(), ElementsAre(Names{"a", "b", "c"}, Names{"d", "e"}));
  EXPECT_EQ(f.shared->last_timeout, 1234ms);
  // Nothing queued: a flush has nothing to wait for.
  EXPECT_TRUE(f.processor->flush(kBound));
  EXPECT_EQ(f.batches().size(), 2u);
}

TEST(BatchSpanProcessor, TheDelaySendsAPartialBatch) {
  // The batch of 512 never fills, so the 20 ms delay alone sends the single span.
  Fixture f(options(10, 512, 20ms));
  f.processor->on_end(sampled_span("lone"));
  ASSERT_TRUE(f.shared->wait([&] { return !f.shared->batches.empty(); }));
  EXPECT_THAT(f.batches(), ElementsAre(Names{"lone"}));
}

TEST(BatchSpanProcessor, OnlySampledSpansAreQueued) {
  Fixture f(options(10, 512, 1h));
  f.processor->on_end(sampled_span("unsampled", false));
  f.processor->on_end(sampled_span("sampled"));
  EXPECT_TRUE(f.processor->flush(kBound));
  EXPECT_THAT(f.batches(), ElementsAre(Names{"sampled"}));
}

// The exporter holds the worker inside its first export: the queue fills
// behind it and the next span is dropped without waiting.
TEST(BatchSpanProcessor, AFullQueueDropsWithoutWaitingAndFlushIsBounded) {
  // With a queue of 2 and a batch of 1, first leaves the queue into the held export, second and
  // third fill the queue, and dropped finds it full.
  Fixture f(options(2, 1, 1h), /*hold=*/true);
  f.processor->on_end(sampled_span("first"));
  ASSERT_TRUE(f.shared->wait([&] { return f.shared->inside; }));
  for (const char* name : {"second", "third", "dropped"}) f.processor->on_end(sampled_span(name));
  EXPECT_EQ(f.processor->dropped(), 1u);
  // The worker is parked, so the flush cannot finish within 50 ms and reports false.
  EXPECT_FALSE(f.processor->flush(50ms));

  f.shared->release();
  EXPECT_TRUE(f.processor->flush(kBound));
  // After release, each of the three exports carries one span, in queue order.
  EXPECT_THAT(f.batches(), ElementsAre(Names{"first"}, Names{"second"}, Names{"third"}));
}

TEST(BatchSpanProcessor, ExportFailuresGoToTheErrorHandlerAndTheWorkerGoesOn) {
  ErrorCapture errors;
  Fixture f(options(10, 512, 1h));
  f.shared->fail = "collector unreachable";
  f.processor->on_end(sampled_span("lost"));
  // The flush still reports true after a failed export. Each failure reaches ErrorCapture with the
  // exporter's text, and the second export shows the worker kept running.
  EXPECT_TRUE(f.processor->flush(kBound));
  f.processor->on_end(sampled_span("lost too"));
  EXPECT_TRUE(f.processor->flush(kBound));
  EXPECT_THAT(errors.texts(), ElementsAre("collector unreachable", "collector unreachable"));
  EXPECT_EQ(f.batches().size(), 2u);
}

TEST(BatchOptions, EnvironmentOverridesTheDefaults) {
  struct Case {
    std::map<std::string, std::string> env;
    std::size_t queue, batch;
    std::chrono::milliseconds delay, timeout;
    std::size_t errors;
  };
  // The defaults are 2048, 512, 5000 ms and 30000 ms. A batch size above the queue size is lowered
  // to it, whichever of the two was set.
  const Case cases[] = {
      {{}, 2048, 512, 5000ms, 30000ms, 0},
      {{{"OTEL_BSP_MAX_QUEUE_SIZE", "100"},
        {"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "10"},
        {"OTEL_BSP_SCHEDULE_DELAY", "250"},
        {"OTEL_BSP_EXPORT_TIMEOUT", "900"}},
       100,
       10,
       250ms,
       900ms,
       0},
      // The batch is never larger than the queue.
      {{{"OTEL_BSP_MAX_QUEUE_SIZE", "100"}}, 100, 100, 5000ms, 30000ms, 0},
      {{{"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "4096"}}, 2048, 2048, 5000ms, 30000ms, 0},
      // Values that are not positive whole numbers are reported and ignored.
      {{{"OTEL_BSP_MAX_QUEUE_SIZE", "0"},
        {"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "-5"},
        {"OTEL_BSP_SCHEDULE_DELAY", "5s"},
        {"OTEL_BSP_EXPORT_TIMEOUT", ""}},
       2048,
       512,
       5000ms,
       30000ms,
       4},
  };
  for (const auto& c : cases) {
    // A fresh ErrorCapture per case, so the count covers only that case's invalid values: four in
    // the last case, one for each variable.
    ErrorCapture errors;
    auto o = BatchOptions::from_environment(fake_env(c.env));
    EXPECT_EQ(o.max_queue_size, c.queue);
    EXPECT_EQ(o.max_export_batch_size, c.batch);
    EXPECT_EQ(o.schedule_delay, c.delay);
    EXPECT_EQ(o.export_timeout, c.timeout);
    EXPECT_EQ(errors.texts().size(), c.errors);
  }
  ErrorCapture errors;
  // The report names the variable and quotes its raw value.
  BatchOptions::from_environment(fake_env({{"OTEL_BSP_SCHEDULE_DELAY", "5s"}}));
  EXPECT_THAT(errors.texts(), ElementsAre(R"(invalid value for OTEL_BSP_SCHEDULE_DELAY: "5s")"));
}

}  // namespace
}  // namespace hosting::tracing
