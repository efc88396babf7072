#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hosting/tracing/error_handler.h"
#include "hosting/tracing/resource.h"
#include "hosting/tracing/span_data.h"

namespace hosting::tracing::testing {

// An environment made of the given variables only.
inline EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// Installs a handler that keeps every reported text; the texts survive the
// object, since tracing errors can arrive from the export thread.
class ErrorCapture {
 public:
  ErrorCapture() {
    set_error_handler([this](std::string_view text) {
      std::lock_guard lock(mu_);
      texts_.emplace_back(text);
      cv_.notify_all();
    });
  }
  ~ErrorCapture() {
    set_error_handler([](std::string_view) {});
  }

  std::vector<std::string> texts() const {
    std::lock_guard lock(mu_);
    return texts_;
  }
  // Waits, bounded, until at least `n` texts arrived.
  bool wait_for(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return texts_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
};

// A sampled span of the given name with fixed ids.
inline SpanData sampled_span(std::string name, bool sampled = true) {
  SpanData s;
  s.name = std::move(name);
  s.span_context.trace_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  s.span_context.span_id = {1, 2, 3, 4, 5, 6, 7, 8};
  s.span_context.flags = sampled ? 1 : 0;
  return s;
}

}  // namespace hosting::tracing::testing
