#include "hosting/pipeline/not_found_chain.h"

#include "hosting/pipeline/access_log_stage.h"
#include "hosting/pipeline/stage.h"
#include "hosting/pipeline/tracing_stage.h"

namespace hosting::pipeline {
namespace {

// Lets only the first status through to the writer it wraps.
class FirstStatusWriter final : public http::ResponseWriter {
 public:
  explicit FirstStatusWriter(http::ResponseWriter& inner) : inner_(&inner) {}

  http::Headers& header() override { return inner_->header(); }
  void write_header(int code) override {
    if (written_) return;
    inner_->write_header(code);
    written_ = true;
  }
  http::WriteResult write(std::string_view bytes) override { return inner_->write(bytes); }

 private:
  http::ResponseWriter* inner_;
  bool written_ = false;
};

class NotFoundChain {
 public:
  explicit NotFoundChain(http::Handler chain) : chain_(std::move(chain)) {}

  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const {
    FirstStatusWriter once(w);
    co_await chain_(once, r);
    once.write_header(404);
  }

 private:
  http::Handler chain_;
};

}  // namespace

http::Handler make_not_found_chain(http::Handler reply, const settings::ServerSettings& settings,
                                   logging::Logger& logger,
                                   std::shared_ptr<tracing::TracerProvider> provider) {
  if (!provider) provider = tracing::global_tracer_provider();
  AccessLogStage::Options log;
  log.form = settings.Verbose ? AccessLogStage::Form::verbose : AccessLogStage::Form::brief;
  log.logger = &logger;
  http::Handler chain = as_handler(std::make_shared<const AccessLogStage>(log, std::move(reply)));
  chain = as_handler(std::make_shared<const TracingStage>(
      TracingStage::Options{.server_name = settings.Name,
                            .route = {},
                            .ignore = settings.TraceIgnorePaths,
                            .tracer = provider->tracer(tracing::kInstrumentationName)},
      std::move(chain)));
  return as_handler(std::make_shared<const NotFoundChain>(std::move(chain)));
}

}  // namespace hosting::pipeline
