#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/common/result.h"
#include "hosting/statistics/statistics_report.h"

namespace hosting::logging {
class Logger;
}

namespace hosting::statistics {

// Sends each minute's report to the statistics collector at one URL, as an
// HTTP POST of its JSON form. Thread-safe; post() blocks for up to the
// time-out, so it runs on the background thread only.
class ReportPoster {
 public:
  static constexpr std::chrono::milliseconds kTimeout{5000};

  // `url` is used exactly as configured. `timeout` bounds the whole exchange.
  explicit ReportPoster(std::string url, std::chrono::milliseconds timeout = kTimeout);

  // Empty when the collector answered 200. Otherwise the error entries to
  // write, in order: the client's error text for a transport failure
  // (no connection, bad URL, time-out), or "write report failed, ..." and
  // "submit failed" for any other status. A report is never sent twice.
  std::vector<std::string> post(const StatisticsReport& report) const;

  const std::string& url() const noexcept { return url_; }

 private:
  std::string url_;
  std::chrono::milliseconds timeout_;
};

// The poster for a configured "MetricsUrl". Only an http or https URL with a
// host can ever be posted to, so any other is refused here, at start, with
// the error to report, instead of failing every minute.
Result<std::unique_ptr<ReportPoster>> make_report_poster(std::string_view url);

// Where the reports of every RequestStatistics of the process go: nowhere
// until the service set-up installs a poster. Its lock is held for the
// whole of a post, so reports from several sets go out one at a time and
// installing waits for a post in progress.
class ReportDestination {
 public:
  void install(std::unique_ptr<ReportPoster> poster);
  // Posts `report` when a poster is installed and writes the failure's
  // error entries to `logger`; does nothing otherwise.
  void post(const StatisticsReport& report, logging::Logger& logger);

 private:
  std::mutex mu_;
  std::unique_ptr<ReportPoster> poster_;
};

// The process-wide destination. Never destroyed.
ReportDestination& report_destination();

}  // namespace hosting::statistics
