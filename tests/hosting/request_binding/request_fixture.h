#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/http/request.h"

// In-memory requests for driving the binder and handlers without a socket.
namespace request_fixture {

using hosting::http::Request;
using hosting::http::Task;

// A body handed out in the chunks given, then either its end or a read
// error; it counts what it has handed out.
class ScriptedBody final : public hosting::http::BodyReader {
 public:
  explicit ScriptedBody(std::vector<std::string> chunks, std::optional<std::string> error = {})
      : chunks_(chunks.begin(), chunks.end()), error_(std::move(error)) {}

  Task<hosting::Result<std::size_t>> read(std::span<char> buffer) override {
    while (!chunks_.empty() && chunks_.front().empty()) chunks_.pop_front();
    if (chunks_.empty()) {
      if (error_) co_return hosting::Error(*error_);
      co_return std::size_t{0};
    }
    std::string& front = chunks_.front();
    std::size_t n = std::min(buffer.size(), front.size());
    std::memcpy(buffer.data(), front.data(), n);
    front.erase(0, n);
    handed_out_ += n;
    co_return n;
  }

  std::size_t handed_out() const { return handed_out_; }
  bool drained() const { return chunks_.empty() || chunks_.front().empty(); }

 private:
  std::deque<std::string> chunks_;
  std::optional<std::string> error_;
  std::size_t handed_out_ = 0;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A POST to "/x" with these headers; the declared length is the body's.
inline Request post(std::string body, const HeaderList& headers = {}) {
  Request r;
  r.method = "POST";
  r.target = "/x";
  r.path = "/x";
  for (const auto& [name, value] : headers) r.headers.add(name, value);
  r.content_length = body.size();
  r.body = std::make_shared<ScriptedBody>(std::vector<std::string>{std::move(body)});
  return r;
}

inline ScriptedBody& body_of(Request& r) { return static_cast<ScriptedBody&>(*r.body); }

// Runs a task to its end on a private event loop and returns its result.
template <class T>
T run(Task<T> task) {
  std::optional<T> out;
  hosting::http::run_blocking([&]() -> Task<void> { out.emplace(co_await std::move(task)); }());
  return std::move(*out);
}

}  // namespace request_fixture
