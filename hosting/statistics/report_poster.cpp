/*
 * Turns a report into a JSON POST to the collector and maps the reply to error entries. Non-http
 * URLs are refused before any poster is built. The single process-wide destination guards install
 * and post with one lock.
 */
#include "hosting/statistics/report_poster.h"

#include <fmt/format.h>

#include <utility>

#include "hosting/common/quote.h"
#include "hosting/httpclient/http_post.h"
#include "hosting/logging/logger.h"

namespace hosting::statistics {

ReportPoster::ReportPoster(std::string url, std::chrono::milliseconds timeout)
    : url_(std::move(url)), timeout_(timeout) {}

std::vector<std::string> ReportPoster::post(const StatisticsReport& report) const {
  const std::string body = report_json(report);
  httpclient::PostRequest request;
  request.url = url_;
  request.content_type = "application/json; charset=utf-8";
  request.body = body;
  request.timeout = timeout_;
  auto reply = httpclient::post(request);
  // A transport failure yields just one entry, the client's error text.
  if (!reply) return {reply.error().text()};
  if (reply->status == 200) return {};
  // The reason is the status line's text after the version, as received.
  std::string reason = std::to_string(reply->status);
  // For example, a 503 reply with reason "Service Unavailable" reads "code: 503, reason: 503
  // Service Unavailable". With an empty reason, it reads "reason: 503".
  if (!reply->reason.empty()) reason += " " + reply->reason;
  return {fmt::format("write report failed, code: {}, reason: {}", reply->status, reason),
          "submit failed"};
}

Result<std::unique_ptr<ReportPoster>> make_report_poster(std::string_view url) {
  if (!httpclient::is_http_url(url)) {
    return Error(fmt::format("MetricsUrl: invalid collector URL {}", quote(url)));
  }
  return std::make_unique<ReportPoster>(std::string(url));
}

void ReportDestination::install(std::unique_ptr<ReportPoster> poster) {
  std::lock_guard lock(mu_);
  poster_ = std::move(poster);
}

void ReportDestination::post(const StatisticsReport& report, logging::Logger& logger) {
  std::lock_guard lock(mu_);
  // With no poster installed, as when MetricsUrl is empty at set-up, the report is dropped without
  // any entry.
  if (!poster_) return;
  for (const std::string& failure : poster_->post(report)) logger.error(failure);
}

ReportDestination& report_destination() {
  static auto* destination = new ReportDestination();
  return *destination;
}

}  // namespace hosting::statistics
