/*
 * Puts a route's inner handler behind an adaptive breaker. admit decides first: a refusal is
 * recorded as a drop, logged and answered with 503. An admitted request runs behind a
 * status-recording writer. The Outcome guard marks the breaker ticket when the coroutine frame
 * ends, so a thrown failure or a destroyed coroutine still reports exactly once.
 */
#include "hosting/pipeline/breaker_stage.h"

#include <optional>

#include "hosting/pipeline/request_log.h"
#include "hosting/pipeline/status_recording_writer.h"

namespace hosting::pipeline {
namespace {

constexpr int kUnavailable = 503;

// Marks the ticket by the recorded status however the inner part ends.
class Outcome {
 public:
  Outcome(overload::AdaptiveBreaker::Ticket& ticket, const StatusRecordingWriter& status)
      : ticket_(&ticket), status_(&status) {}
  ~Outcome() {
    if (status_->status() >= 500) {
      ticket_->markFailure();
    } else {
      ticket_->markSuccess();
    }
  }
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;

 private:
  overload::AdaptiveBreaker::Ticket* ticket_;
  const StatusRecordingWriter* status_;
};

}  // namespace

BreakerStage::BreakerStage(statistics::RequestStatistics& statistics, logging::Logger& logger,
                           http::Handler next, overload::AdaptiveBreaker::Options options)
    : breaker_(std::make_unique<overload::AdaptiveBreaker>(std::move(options))),
      statistics_(&statistics),
      logger_(&logger),
      next_(std::move(next)) {}

http::Task<void> BreakerStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::optional<overload::AdaptiveBreaker::Ticket> ticket = breaker_->admit();
  if (!ticket) {
    statistics_->RecordDrop();
    log_drop(*logger_, r);
    w.write_header(kUnavailable);
    co_return;
  }
  std::optional<StatusRecordingWriter> own;
  StatusRecordingWriter& status = status_writer_for(w, own);
  // Declared after `status` so it is destroyed first, while the recorded status can still be read.
  Outcome outcome(*ticket, status);
  co_await next_(status, r);
}

}  // namespace hosting::pipeline
