#pragma once

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "hosting/common/held_output.h"
#include "hosting/logging/log_outputs.h"
#include "hosting/logging/log_writer.h"
#include "tests/support/time_zone.h"

namespace hosting::logging::testing {

// A stand-in for a thread's event loop: what it is asked to run waits
// until the test turns the loop.
struct FakeLoop {
  std::vector<void (*)()> queued;

  FakeLoop() { held_output::enable_on_this_thread(&post, this); }
  ~FakeLoop() { held_output::end_on_this_thread(); }
  static void post(void* loop, void (*run)()) {
    static_cast<FakeLoop*>(loop)->queued.push_back(run);
  }
  // Runs what was queued before the turn began.
  void turn() {
    auto run = std::move(queued);
    queued.clear();
    for (auto r : run) r();
  }
};

// Keeps every line it is given; close() records its name in a shared list.
class MemoryWriter : public LogWriter {
 public:
  explicit MemoryWriter(std::string name = {},
                        std::shared_ptr<std::vector<std::string>> closes = nullptr)
      : name_(std::move(name)), closes_(std::move(closes)) {}

  Status write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    return std::nullopt;
  }
  Status close() override {
    if (closes_) closes_->push_back(name_);
    return close_result;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  Status close_result;

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> closes_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Outputs with one memory writer each; the stack output shares the error one.
struct MemoryOutputs {
  std::shared_ptr<std::vector<std::string>> closes = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<MemoryWriter> info = std::make_shared<MemoryWriter>("info", closes);
  std::shared_ptr<MemoryWriter> error = std::make_shared<MemoryWriter>("error", closes);
  std::shared_ptr<MemoryWriter> severe = std::make_shared<MemoryWriter>("severe", closes);
  std::shared_ptr<MemoryWriter> slow = std::make_shared<MemoryWriter>("slow", closes);
  std::shared_ptr<MemoryWriter> stat = std::make_shared<MemoryWriter>("stat", closes);

  std::shared_ptr<LogOutputs> outputs(std::chrono::milliseconds stack_cooldown = {},
                                      UptimeClock clock = uptime) const {
    auto o = std::make_shared<LogOutputs>();
    o->info = info;
    o->error = error;
    o->severe = severe;
    o->slow = slow;
    o->stat = stat;
    o->stack = std::make_shared<StackThrottle>(error, stack_cooldown, std::move(clock));
    return o;
  }
};

// Sets TZ for the test and restores the previous value.
using ::hosting::testing::ScopedTimeZone;

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "logging-test-XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// 2023-08-17T12:36:10.123456789Z plus the given offset.
inline std::chrono::system_clock::time_point moment(std::chrono::nanoseconds plus = {}) {
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(1692275770) + nanoseconds(123456789) + plus));
}

}  // namespace hosting::logging::testing
