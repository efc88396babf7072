#pragma once

#include <boost/json.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hosting/http/body_reader.h"
#include "hosting/http/request.h"
#include "hosting/logging/logger.h"
#include "hosting/settings/settings.h"
#include "tests/hosting/logging/test_support.h"

namespace hosting::pipeline::testing {

// A request as the server would hand it over: "Host" set, the body in
// memory with its declared length.
inline http::Request make_request(std::string method = "POST",
                                  std::string target = "/tolvaran/clue/add",
                                  std::string body = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  r.path = target.substr(0, target.find('?'));
  r.version = 11;
  r.headers.add("Host", "api.example:8888");
  r.content_length = body.size();
  r.body = std::make_shared<http::MemoryBodyReader>(std::move(body));
  r.remote_addr = "10.1.2.3:40000";
  return r;
}

// A logger of the test's own, writing into memory: JSON lines, or plain
// lines with or without colour.
class LogCapture {
 public:
  enum class Form { json, plain, plain_colour };

  // `content_cap`: the "MaxContentLength" setting (0: none).
  explicit LogCapture(Form form = Form::json, std::uint32_t content_cap = 0)
      : logger_(options(form)) {
    settings::LogSettings s;
    s.Encoding = form == Form::json ? "json" : "plain";
    s.Stat = true;
    s.MaxContentLength = content_cap;
    (void)logger_.setup(s);
  }

  logging::Logger& logger() { return logger_; }
  std::vector<std::string> info() const { return outputs_.info->lines(); }
  std::vector<std::string> error() const { return outputs_.error->lines(); }
  std::vector<std::string> slow() const { return outputs_.slow->lines(); }

  // Every entry line in the order written, whatever its level.
  std::vector<std::string> all() const {
    std::lock_guard lock(order_->mu);
    return order_->lines;
  }

 private:
  // Every line in the order written, whatever its level; the server's
  // threads write while the test reads.
  struct Order {
    std::mutex mu;
    std::vector<std::string> lines;
  };

  class Ordered final : public logging::LogWriter {
   public:
    Ordered(std::shared_ptr<logging::LogWriter> inner, std::shared_ptr<Order> order)
        : inner_(std::move(inner)), order_(std::move(order)) {}
    Status write(std::string_view line) override {
      {
        std::lock_guard lock(order_->mu);
        order_->lines.emplace_back(line);
      }
      return inner_->write(line);
    }
    Status close() override { return inner_->close(); }

   private:
    std::shared_ptr<logging::LogWriter> inner_;
    std::shared_ptr<Order> order_;
  };

  logging::Logger::Options options(Form form) {
    logging::Logger::Options o;
    o.colour = form == Form::plain_colour;
    o.console = [this] {
      auto out = outputs_.outputs();
      out->info = std::make_shared<Ordered>(out->info, order_);
      out->error = std::make_shared<Ordered>(out->error, order_);
      out->slow = std::make_shared<Ordered>(out->slow, order_);
      return out;
    };
    return o;
  }

  logging::testing::MemoryOutputs outputs_;
  std::shared_ptr<Order> order_ = std::make_shared<Order>();
  logging::Logger logger_;
};

// The fields of a JSON log line, each as text.
inline std::map<std::string, std::string> entry(const std::string& line) {
  std::map<std::string, std::string> fields;
  const boost::json::value parsed = boost::json::parse(line);
  for (const auto& [key, value] : parsed.as_object()) {
    fields[std::string(key)] =
        value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value);
  }
  return fields;
}
inline std::string content(const std::string& line) { return entry(line).at("content"); }

// The content of a plain line: the text between the level and the fields.
inline std::string plain_content(const std::string& line) {
  auto first = line.find('\t');
  auto second = line.find('\t', first + 1);
  auto end = line.find('\t', second + 1);
  return line.substr(second + 1, end - second - 1);
}

}  // namespace hosting::pipeline::testing
