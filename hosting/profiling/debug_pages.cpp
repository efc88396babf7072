/*
 * Serves three debug pages: a JSON dump of the command line and memory figures, and two HTML pages
 * built from the request journal and the event log. Each page is assembled in full as one string
 * by a content function and then written once. The request and event pages first check the peer
 * address and answer 401 to any client that is not local. add_debug_pages registers the three
 * routes and only then turns on the journal's recent-request keeping.
 */
#include "hosting/profiling/debug_pages.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <string>

#include "hosting/common/html_escape.h"
#include "hosting/logging/line_encoder.h"
#include "hosting/profiling/local_client.h"
#include "hosting/profiling/process_info.h"

namespace hosting::profiling {
namespace {

// Plain-text 401 shared by the request and event pages; nosniff stops browsers from treating the
// short body as another content type.
void refuse(http::ResponseWriter& w) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.write_header(401);
  w.write("not allowed\n");
}

// Wall-clock time in the local zone, to the microsecond: the tm gives the seconds part and the
// remainder of the microsecond count gives the fraction, so a count ending in 250000 prints as
// ".250000".
std::string local_time(std::chrono::system_clock::time_point when) {
  auto micros = std::chrono::time_point_cast<std::chrono::microseconds>(when);
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return fmt::format("{:%Y/%m/%d %H:%M:%S}.{:06}", tm,
                     micros.time_since_epoch().count() % 1'000'000);
}

// title fills both the title element and the heading through {0} and is inserted unescaped, so
// callers pass fixed text; content must already be escaped.
void write_html(http::ResponseWriter& w, std::string_view title, const std::string& content) {
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.write(fmt::format(
      "<!DOCTYPE html>\n<html>\n<head><title>{0}</title></head>\n<body>\n<h1>{0}</h1>\n{1}"
      "</body>\n</html>\n",
      title, content));
}

// JSON built by hand: each argument goes through append_json_string for quoting and escaping,
// while memory names are fixed identifiers written between plain quotes and the byte counts as
// bare integers. The first flag places commas only between entries.
http::Task<void> serve_vars(http::ResponseWriter& w, http::Request&) {
  std::string out = "{\n\"cmdline\": [";
  bool first = true;
  for (const std::string& arg : command_line()) {
    if (!first) out += ",";
    first = false;
    logging::append_json_string(out, arg);
  }
  out += "],\n\"memstats\": {";
  first = true;
  for (const auto& [name, bytes] : memory_statistics()) {
    out += fmt::format("{}\"{}\": {}", first ? "" : ", ", name, bytes);
    first = false;
  }
  out += "}\n}\n";
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.write(out);
  co_return;
}

// Two passes over one snapshot: a table of routes linking to anchors, then one section per route.
// The escaped "METHOD path" is both the anchor id and the heading, so the links land. Elapsed
// nanoseconds become milliseconds with three decimals, so 1'234'567 ns shows as 1.235.
std::string requests_content(const RequestJournal& journal) {
  std::vector<RouteJournal::Summary> routes = journal.recent();
  if (routes.empty()) return "<p>No routes.</p>\n";
  std::string out = fmt::format(
      "<p>The last {} requests of each route, newest first.</p>\n"
      "<table>\n<tr><th>Route</th><th>Requests</th></tr>\n",
      RequestJournal::kRecentPerRoute);
  for (const auto& route : routes) {
    std::string name = html_escape(route.method + " " + route.path);
    out +=
        fmt::format("<tr><td><a href=\"#{0}\">{0}</a></td><td>{1}</td></tr>\n", name, route.total);
  }
  out += "</table>\n";
  for (const auto& route : routes) {
    std::string name = html_escape(route.method + " " + route.path);
    out += fmt::format("<h2 id=\"{0}\">{0}</h2>\n", name);
    if (route.recent.empty()) {
      out += "<p>No requests yet.</p>\n";
      continue;
    }
    out += "<table>\n<tr><th>When</th><th>Elapsed (ms)</th><th>Status</th></tr>\n";
    for (const ServedRequest& r : route.recent) {
      out += fmt::format("<tr><td>{}</td><td>{:.3f}</td><td>{}</td></tr>\n", local_time(r.started),
                         std::chrono::duration<double, std::milli>(r.elapsed).count(), r.status);
    }
    out += "</table>\n";
  }
  return out;
}

// Family names and event texts are escaped; error events get an "error: " prefix.
std::string events_content(const EventLog& log) {
  std::vector<EventLog::Family> families = log.families();
  if (families.empty()) return "<p>No events.</p>\n";
  std::string out = fmt::format("<p>The last {} events of each family, newest first.</p>\n",
                                EventLog::kPerFamily);
  for (const auto& family : families) {
    out += fmt::format("<h2>{}</h2>\n<table>\n<tr><th>When</th><th>Event</th></tr>\n",
                       html_escape(family.name));
    for (const auto& event : family.events) {
      out += fmt::format("<tr><td>{}</td><td>{}{}</td></tr>\n", local_time(event.when),
                         event.error ? "error: " : "", html_escape(event.text));
    }
    out += "</table>\n";
  }
  return out;
}

}  // namespace

http::Handler vars_handler() { return serve_vars; }

http::Handler requests_page(const RequestJournal& journal) {
  // The journal is captured by reference, so it must outlive the handler; the default is the
  // process journal, which is never destroyed.
  return [&journal](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
    if (!is_local_client(r.remote_addr)) {
      refuse(w);
      co_return;
    }
    write_html(w, "/debug/requests", requests_content(journal));
  };
}

http::Handler events_page(const EventLog& log) {
  return [&log](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
    if (!is_local_client(r.remote_addr)) {
      refuse(w);
      co_return;
    }
    write_html(w, "/debug/events", events_content(log));
  };
}

// keep_recent runs only once all three patterns are accepted; after a refusal the routes already
// added stay in the table, but the journal does not start keeping requests.
Status add_debug_pages(http::RouteTable& table) {
  const std::pair<const char*, http::Handler> routes[] = {{"/debug/vars", vars_handler()},
                                                          {"/debug/requests", requests_page()},
                                                          {"/debug/events", events_page()}};
  for (const auto& [pattern, handler] : routes) {
    if (Status refused = table.add(pattern, handler)) return refused;
  }
  request_journal().keep_recent();
  return std::nullopt;
}

}  // namespace hosting::profiling
