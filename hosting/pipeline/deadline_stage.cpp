#include "hosting/pipeline/deadline_stage.h"

#include <exception>
#include <functional>
#include <optional>

#include "hosting/common/scope_exit.h"
#include "hosting/http/async.h"
#include "hosting/pipeline/deadline_writer.h"
#include "hosting/pipeline/recycling_allocator.h"

namespace hosting::pipeline {
namespace {

using Clock = context::Context::Clock;

// What the serving task and the inner task of one request share. The inner
// task holds it until it ends, which may be after the serving task left.
// While the serving task waits it listens to the request's own
// cancellation (the client gone): that wakes the serving task and tells
// the inner part.
struct Run final : context::Cancellation::Listener {
  Run(http::ResponseWriter& outer, http::Request&& r) : writer(outer), inner(std::move(r)) {}

  void on_cancelled() override {
    settled.set();
    bounded->cancel();
  }

  DeadlineWriter writer;
  // The request the inner part sees: the serving task's request moved in
  // (the common case gives it back untouched, so a request is never
  // copied), with a context of its own that `bounded` cancels.
  http::Request inner;
  // The inner part's cancellation, kept apart from `inner` so it can still
  // be cancelled after the request has been moved back out.
  std::shared_ptr<context::Cancellation> bounded =
      std::allocate_shared<context::Cancellation>(RecyclingAllocator<context::Cancellation>());
  http::Event settled;  // the inner part ended, or the client went away
  bool completed = false;
  std::exception_ptr failure;
};

// A context like `parent` (span, baggage, deadline) with the cancellation
// `own`, so cancelling it leaves the request's own context alone.
context::Context bounded_context(const context::Context& parent,
                                 std::shared_ptr<context::Cancellation> own,
                                 Clock::time_point deadline) {
  context::Context ctx(std::move(own));
  ctx.set_span_context(parent.span_context());
  ctx.set_baggage(parent.baggage());
  if (parent.deadline()) ctx.set_deadline(*parent.deadline());
  ctx.set_deadline(deadline);
  return ctx;
}

// GCC 12 destroys a converted temporary in a co_await expression twice, so
// the spawn gets a named empty callback, not a nullptr or a lambda.
const std::function<void(std::exception_ptr)> kNoCallback;

// The inner task. It may outlive the serving task but not the stage: a
// server's listener ends every task before its routes go, and a reference
// to `next` per request would be an atomic write to one counter from every
// worker thread. It settles the run itself rather than through the
// spawn's completion callback, which is posted: an inner part that ends
// without waiting has then settled before the serving task starts to wait,
// which then does not wait at all.
http::Task<void> run_inner(const http::Handler& next, std::shared_ptr<Run> run) {
  try {
    co_await next(run->writer, run->inner);
    run->completed = true;
  } catch (...) {
    run->failure = std::current_exception();
  }
  run->settled.set();
}

}  // namespace

DeadlineStage::DeadlineStage(std::chrono::milliseconds timeout, http::Handler next)
    : timeout_(timeout), next_(std::move(next)) {}

http::Task<void> DeadlineStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  if (r.headers.get("Upgrade") == "websocket") {
    co_await next_(w, r);
    co_return;
  }

  const Clock::time_point deadline = context::saturating_after(Clock::now(), timeout_);
  // The request itself goes inward; `r` keeps its own context (the serving
  // side's cancellation) and, for the early replies below, its body stream.
  context::Context own_context = std::move(r.context);
  std::shared_ptr<http::BodyReader> own_body = r.body;
  auto run = std::allocate_shared<Run>(RecyclingAllocator<Run>(), w, std::move(r));
  run->inner.context = bounded_context(own_context, run->bounded, deadline);
  const std::optional<Clock::time_point> bound = run->inner.context.deadline();
  r.context = own_context;

  // Client gone: wake the serving task and tell the inner part. The
  // listener is taken out when the serving task leaves, before the run can
  // end, and the inner part's context is cancelled then too.
  context::Cancellation& client = own_context.cancellation();
  client.link(*run);
  ScopeExit leave([&client, shared = run.get()] {
    client.unlink(*shared);
    shared->bounded->cancel();
  });

  co_await http::spawn(run_inner(next_, run), kNoCallback);
  // An inner part that ran to its end without waiting has settled already.
  if (!run->settled.is_set()) co_await run->settled.wait_until(bound);

  if (run->completed || run->failure) {
    // The inner part has ended and holds the request no more: it comes back.
    r = std::move(run->inner);
    r.context = std::move(own_context);
  } else {
    // The inner part runs on with its request; what is outside (the access
    // log, the request dump) sees a copy of it as the request was received.
    r = run->inner;
    r.context = std::move(own_context);
    r.body = std::move(own_body);
  }
  if (run->completed) {
    run->writer.copy_out();
  } else if (run->failure) {
    std::rethrow_exception(run->failure);
  } else {
    run->writer.time_out(r.context.cancelled() ? 499 : 503);
  }
}

}  // namespace hosting::pipeline
