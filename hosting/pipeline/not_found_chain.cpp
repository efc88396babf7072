/*
 * Wraps the not-found stages from build_not_found_stages in a writer that passes headers and body
 * but only the first write_header call, then calls write_header(404) after the chain, which
 * reaches the client only if no status was set before.
 */
#include "hosting/pipeline/not_found_chain.h"

#include "hosting/pipeline/pipeline_builder.h"
#include "hosting/pipeline/stage.h"

namespace hosting::pipeline {
namespace {

// Lets only the first status through to the writer it wraps.
class FirstStatusWriter final : public http::ResponseWriter {
 public:
  explicit FirstStatusWriter(http::ResponseWriter& inner) : inner_(&inner) {}

  http::Headers& header() override { return inner_->header(); }
  void write_header(int code) override {
    // Every later status, the trailing 404 included, is dropped; a body write does not count as
    // one.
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
    // Lives in the coroutine frame, so it outlasts every suspension of the chain.
    FirstStatusWriter once(w);
    co_await chain_(once, r);
    once.write_header(404);
  }

 private:
  http::Handler chain_;
};

}  // namespace

http::Handler make_not_found_chain(http::Handler reply, const settings::ServerSettings& settings,
                                   const PipelineEnvironment& env) {
  return as_handler(std::make_shared<const NotFoundChain>(
      build_not_found_stages(std::move(reply), settings, env)));
}

}  // namespace hosting::pipeline
