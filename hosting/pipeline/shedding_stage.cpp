/*
 * Lets requests through only when the shedder hands out a ticket. Refused ones are counted, logged
 * and answered with 503. For admitted ones, an Outcome object settles the ticket when the
 * coroutine leaves its scope, whether next_ returns or throws.
 */
#include "hosting/pipeline/shedding_stage.h"

#include <optional>

#include "hosting/pipeline/request_log.h"
#include "hosting/pipeline/status_recording_writer.h"

namespace hosting::pipeline {
namespace {

constexpr int kUnavailable = 503;

// Marks the ticket and counts the pass by the recorded status however the
// inner part ends.
class Outcome {
 public:
  Outcome(overload::Shedder::Ticket& ticket, const StatusRecordingWriter& status,
          statistics::SheddingStatistics& shedding)
      : ticket_(&ticket), status_(&status), shedding_(&shedding) {}
  ~Outcome() {
    // When the inner part throws before writing any status, the recorded 200 makes the request
    // count as a pass and a success.
    if (status_->status() == kUnavailable) {
      ticket_->markFailure();
    } else {
      shedding_->add_pass();
      ticket_->markSuccess();
    }
  }
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;

 private:
  overload::Shedder::Ticket* ticket_;
  const StatusRecordingWriter* status_;
  statistics::SheddingStatistics* shedding_;
};

}  // namespace

http::Task<void> SheddingStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  shedding_->add_total();
  std::optional<overload::Shedder::Ticket> ticket = shedder_->admit();
  if (!ticket) {
    statistics_->RecordDrop();
    shedding_->add_drop();
    log_drop(*logger_, r);
    w.write_header(kUnavailable);
    co_return;
  }
  std::optional<StatusRecordingWriter> own;
  StatusRecordingWriter& status = status_writer_for(w, own);
  // Outcome is declared after the writer, so it is destroyed first, while `status` still refers to
  // a live writer.
  Outcome outcome(*ticket, status, *shedding_);
  co_await next_(status, r);
}

}  // namespace hosting::pipeline
