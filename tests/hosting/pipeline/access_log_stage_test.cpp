/*
 * Tests the access log stage by running it around a small inner handler against a captured logger.
 * The cases cover the brief and verbose entry forms, plain, coloured and JSON output, the
 * slow-call entry above 500ms, and the request dump added for 5xx replies, cut at 1 KiB in brief
 * form. They also check the body copy, the trace fields, and a throwing handler that leaves no
 * entry and gets its request body back. Harness supplies the clock, so each logged duration equals
 * the `took` the test passes in.
 */
#include "hosting/pipeline/access_log_stage.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "hosting/http/async.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/pipeline/copying_body_reader.h"
#include "hosting/pipeline/request_dump.h"
#include "tests/hosting/pipeline/test_support.h"

namespace hosting::pipeline {
namespace {

using namespace std::chrono_literals;
using testing::content;
using testing::entry;
using testing::LogCapture;
using testing::make_request;
using testing::plain_content;
using Clock = AccessLogStage::Clock;

// An access log stage on a clock that the inner handler moves forward, so
// a request "takes" exactly what the test says.
struct Harness {
  explicit Harness(LogCapture::Form form = LogCapture::Form::json,
                   AccessLogStage::Form stage_form = AccessLogStage::Form::brief,
                   std::uint32_t content_cap = 0)
      : log(form, content_cap), stage_form(stage_form) {}

  // The inner handler takes `took`, optionally reads `read` body bytes,
  // then writes `status` and `body`.
  void serve(http::Request& r, int status, std::string body = {},
             std::chrono::nanoseconds took = 12ms, std::size_t read = 0) {
    AccessLogStage::Options options;
    options.form = stage_form;
    // The stage reads time only through this clock, and the inner handler adds `took` to it. A
    // request therefore lasts exactly `took`: the default 12ms is logged as "12.0ms".
    options.now = [this] { return now; };
    // A new stage is built for each serve call, so each request uses the current `stage_form` and
    // a fresh `now` option.
    AccessLogStage stage(options, log.logger(),
                         [&, this](http::ResponseWriter& w, http::Request& in) -> http::Task<void> {
                           if (read > 0) {
                             // Reads up to `read` bytes through the body the stage hands in, not
                             // through `r`. The dump shows only these bytes: reading 10 of 16 logs
                             // "0123456789".
                             auto got = co_await http::read_all(*in.body, read);
                             EXPECT_TRUE(got.ok());
                           }
                           now += took;
                           w.write_header(status);
                           if (!body.empty()) w.write(body);
                         });
    // run_blocking drives the stage's task to completion here, so every entry is in the capture
    // once serve returns.
    http::run_blocking(stage(server, r));
  }

  LogCapture log;
  AccessLogStage::Form stage_form;
  // Starts at the clock's epoch. Only the difference the handler adds is logged.
  Clock::time_point now{};
  http::BufferedResponseWriter server;
};

// make_request sets no User-Agent, as the empty tail in ClientErrorHasNoDump shows. This adds one
// so the brief entry's last field has a value.
http::Request browser_request() {
  auto r = make_request();
  r.headers.add("User-Agent", "probe/1.0");
  return r;
}

TEST(AccessLogStage, BriefEntryInJson) {
  Harness h;
  auto r = browser_request();
  h.serve(r, 200, "null");
  ASSERT_EQ(h.log.info().size(), 1u);
  auto e = entry(h.log.info()[0]);
  // The brief entry reads: status, method, path, peer, user agent. The duration is a separate
  // field, not part of the content.
  EXPECT_EQ(e.at("content"), "[HTTP] 200 - POST /tolvaran/clue/add - 10.1.2.3:40000 - probe/1.0");
  EXPECT_EQ(e.at("duration"), "12.0ms");
  EXPECT_EQ(e.at("level"), "info");
  EXPECT_TRUE(h.log.slow().empty());
  EXPECT_TRUE(h.log.error().empty());
  EXPECT_EQ(h.server.body(), "null");  // the reply is untouched
}

// Each case runs in plain and in coloured form. Plain form pads the status and known methods with
// spaces, and coloured form wraps them in escape sequences. PROPFIND gets no mark in either form,
// and statuses 100 through 503 are all marked.
TEST(AccessLogStage, PlainEntriesMarkStatusAndMethod) {
  struct Case {
    int status;
    const char* method;
    const char* plain;
    const char* coloured;
  };
  const Case cases[] = {
      {200, "POST", "[HTTP]  200  -  POST  /x",
       "[HTTP] \x1b[42;97;1m 200 \x1b[0m - \x1b[46;97;1m POST \x1b[0m /x"},
      {301, "GET", "[HTTP]  301  -  GET  /x",
       "[HTTP] \x1b[44;97;1m 301 \x1b[0m - \x1b[44;97;1m GET \x1b[0m /x"},
      {404, "PUT", "[HTTP]  404  -  PUT  /x",
       "[HTTP] \x1b[45;97;1m 404 \x1b[0m - \x1b[103;90;1m PUT \x1b[0m /x"},
      {499, "DELETE", "[HTTP]  499  -  DELETE  /x",
       "[HTTP] \x1b[45;97;1m 499 \x1b[0m - \x1b[41;97;1m DELETE \x1b[0m /x"},
      {503, "PATCH", "[HTTP]  503  -  PATCH  /x",
       "[HTTP] \x1b[103;90;1m 503 \x1b[0m - \x1b[42;97;1m PATCH \x1b[0m /x"},
      {204, "HEAD", "[HTTP]  204  -  HEAD  /x",
       "[HTTP] \x1b[42;97;1m 204 \x1b[0m - \x1b[45;97;1m HEAD \x1b[0m /x"},
      {100, "OPTIONS", "[HTTP]  100  -  OPTIONS  /x",
       "[HTTP] \x1b[103;90;1m 100 \x1b[0m - \x1b[107;90;1m OPTIONS \x1b[0m /x"},
      {207, "PROPFIND", "[HTTP]  207  - PROPFIND /x",
       "[HTTP] \x1b[42;97;1m 207 \x1b[0m - PROPFIND /x"},
  };
  for (const auto& c : cases) {
    for (auto form : {LogCapture::Form::plain, LogCapture::Form::plain_colour}) {
      Harness h(form);
      auto r = make_request(c.method, "/x");
      // No reply body is written. Only the status and method marks are compared.
      h.serve(r, c.status);
      auto lines = h.log.all();
      ASSERT_EQ(lines.size(), 1u);
      std::string expected = form == LogCapture::Form::plain ? c.plain : c.coloured;
      // Only the prefix up to the separator after the peer is compared. The 5xx cases add a dump
      // after the user-agent slot.
      expected += " - 10.1.2.3:40000 - ";
      // A 5xx entry goes on with the request dump.
      EXPECT_EQ(plain_content(lines[0]).substr(0, expected.size()), expected) << c.status;
    }
  }
}

TEST(AccessLogStage, JsonHasNoMarksAnywhere) {
  Harness h(LogCapture::Form::json);
  auto r = make_request("PROPFIND", "/x");
  // 503 taking 700ms yields both a slow line and an error line. Each must be free of escape marks
  // and must carry the unmarked status and method.
  h.serve(r, 503, {}, 700ms);
  for (const auto& line : h.log.all()) {
    EXPECT_EQ(line.find("\\u001b"), std::string::npos) << line;
    EXPECT_NE(content(line).find("[HTTP] 503 - PROPFIND /x - "), std::string::npos) << line;
  }
}

TEST(AccessLogStage, SlowEntryOnlyAboveFiveHundredMillisecondsAndFirst) {
  // 500ms is the boundary. Exactly 500ms gives a single info line. 501ms first gives a slow line
  // ending in "slowcall(501.0ms)", then the info line.
  for (auto took : {500ms, 501ms}) {
    Harness h;
    auto r = browser_request();
    h.serve(r, 200, {}, took);
    auto lines = h.log.all();
    if (took == 500ms) {
      EXPECT_EQ(lines.size(), 1u);
      EXPECT_TRUE(h.log.slow().empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 2u);
    auto slow = entry(lines[0]);
    EXPECT_EQ(slow.at("level"), "slow");
    EXPECT_EQ(slow.at("content"),
              "[HTTP] 200 - POST /tolvaran/clue/add - 10.1.2.3:40000 - probe/1.0 - "
              "slowcall(501.0ms)");
    EXPECT_EQ(slow.at("duration"), "501.0ms");
    EXPECT_EQ(entry(lines[1]).at("level"), "info");
  }
}

TEST(AccessLogStage, ServerErrorAddsTheDumpOfWhatWasRead) {
  Harness h;
  auto r = make_request("POST", "/tolvaran/clue/add", "0123456789abcdef");
  // The handler reads 10 of the 16 body bytes. The expected dump is built from those 10 bytes, and
  // a 500 entry goes to the error level instead of info.
  h.serve(r, 500, {}, 3ms, 10);
  ASSERT_EQ(h.log.error().size(), 1u);
  EXPECT_TRUE(h.log.info().empty());
  std::string dump;
  append_request_dump(dump, r, "0123456789");
  EXPECT_EQ(content(h.log.error()[0]),
            "[HTTP] 500 - POST /tolvaran/clue/add - 10.1.2.3:40000 - \n" + dump);
  EXPECT_EQ(entry(h.log.error()[0]).at("level"), "error");
}

TEST(AccessLogStage, BriefDumpIsCutAtOneKibibyte) {
  Harness h;
  std::string body(4000, 'b');
  auto r = make_request("POST", "/tolvaran/clue/add", body);
  // The whole 4000-byte body is read, yet the brief entry keeps only the first 1024 bytes of the
  // dump.
  h.serve(r, 502, {}, 3ms, body.size());
  std::string dump;
  append_request_dump(dump, r, body);
  EXPECT_EQ(content(h.log.error().at(0)),
            "[HTTP] 502 - POST /tolvaran/clue/add - 10.1.2.3:40000 - \n" + dump.substr(0, 1024));
}

// The body copy is cut to what an entry can show, and the entries read as
// they would with the whole body: the brief dump of a chunked body still
// announces the whole chunk; a capped verbose entry is still cut at the cap.
TEST(AccessLogStage, EntriesShowTheSameWithTheBodyCopyCut) {
  const std::string body(10000, 'b');
  Harness brief;
  auto chunked = make_request("POST", "/tolvaran/clue/add", body);
  // Clearing the declared length and marking the body chunked checks that the dump, built from the
  // copied prefix, still matches one built from the whole 10000-byte body.
  chunked.content_length = std::nullopt;
  chunked.headers.add("Transfer-Encoding", "chunked");
  brief.serve(chunked, 500, {}, 3ms, body.size());
  std::string dump;
  append_request_dump(dump, chunked, body);
  EXPECT_EQ(content(brief.log.error().at(0)),
            "[HTTP] 500 - POST /tolvaran/clue/add - 10.1.2.3:40000 - \n" + dump.substr(0, 1024));

  // Verbose form with a 3000-byte content cap. The whole entry, header line included, is cut at
  // 3000 and the entry is flagged truncated.
  Harness verbose(LogCapture::Form::json, AccessLogStage::Form::verbose, 3000);
  auto r = make_request("POST", "/tolvaran/clue/add", body);
  verbose.serve(r, 200, "null", 12ms, body.size());
  dump.clear();
  append_request_dump(dump, r, body);
  auto e = entry(verbose.log.info().at(0));
  EXPECT_EQ(e.at("content"), ("[HTTP] POST - 200 - 10.1.2.3:40000 - 12.0ms\n=> " + dump).substr(0, 3000));
  EXPECT_EQ(e.at("truncated"), "true");
}

TEST(CopyingBodyReader, KeepsTheFirstBytesAndCountsAll) {
  auto source = std::make_shared<http::MemoryBodyReader>(std::string(5000, 'x') + "tail");
  // The copy keeps at most 1024 bytes. The source holds 5000 'x' plus "tail", 5004 bytes in all.
  CopyingBodyReader reader(source, 1024);
  auto got = [&]() {
    std::optional<Result<std::string>> out;
    // The coroutine stores its result in `out`. The value is moved out only after run_blocking has
    // returned.
    http::run_blocking([&]() -> http::Task<void> { out.emplace(co_await http::read_all(reader)); }());
    return std::move(*out);
  }();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 5004u) << "the reader passes every byte on";
  // The snapshot is the first 1024 bytes only, while bytes_read counts all 5004.
  EXPECT_EQ(reader.snapshot(), std::string(1024, 'x'));
  EXPECT_EQ(reader.bytes_read(), 5004u);
}

TEST(AccessLogStage, ClientErrorHasNoDump) {
  Harness h;
  auto r = make_request("POST", "/tolvaran/clue/add", "{bad");
  // A 4xx reply logs at info with no dump, and its reply body "oops" does not appear.
  h.serve(r, 400, "oops\n", 1ms, 4);
  ASSERT_EQ(h.log.info().size(), 1u);
  EXPECT_EQ(content(h.log.info()[0]), "[HTTP] 400 - POST /tolvaran/clue/add - 10.1.2.3:40000 - ");
}

TEST(AccessLogStage, ForwardedForIsTakenWholeInBriefButVerboseNamesThePeer) {
  for (auto form : {AccessLogStage::Form::brief, AccessLogStage::Form::verbose}) {
    Harness h(LogCapture::Form::json, form);
    auto r = make_request();
    // Two X-Forwarded-For headers. Brief form logs the first header's value whole, commas and all,
    // and ignores the second. Verbose form logs the peer address.
    r.headers.add("X-Forwarded-For", "1.1.1.1, 2.2.2.2");
    r.headers.add("X-Forwarded-For", "3.3.3.3");
    h.serve(r, 200);
    std::string text = content(h.log.info().at(0));
    if (form == AccessLogStage::Form::brief) {
      EXPECT_NE(text.find(" - 1.1.1.1, 2.2.2.2 - "), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("1.1.1.1, 2.2.2.2 - "), std::string::npos) << text;
      EXPECT_NE(text.find(" - 10.1.2.3:40000 - "), std::string::npos) << text;
    }
  }
}

TEST(AccessLogStage, VerboseEntryHasDumpAndReplyBodyButNoDuration) {
  Harness h(LogCapture::Form::json, AccessLogStage::Form::verbose);
  auto r = make_request("POST", "/tolvaran/clue/add", R"({"a":1})");
  // The read limit of 100 exceeds the 7-byte body, so the whole body is read. Verbose puts the
  // method before the status and the duration inline, then "=> " with the dump and "<= " with the
  // reply body.
  h.serve(r, 200, "null", 12ms, 100);
  std::string dump;
  append_request_dump(dump, r, R"({"a":1})");
  ASSERT_EQ(h.log.info().size(), 1u);
  auto e = entry(h.log.info()[0]);
  EXPECT_EQ(e.at("content"),
            "[HTTP] POST - 200 - 10.1.2.3:40000 - 12.0ms\n=> " + dump + "\n<= null");
  // The duration is in the content line, so verbose entries have no separate duration field.
  EXPECT_FALSE(e.contains("duration"));
}

TEST(AccessLogStage, VerboseWithoutReplyBodyAndSlowAndServerError) {
  Harness h(LogCapture::Form::json, AccessLogStage::Form::verbose);
  auto r = make_request();
  // 612400us is logged as 612.4ms. With no reply body, each verbose line ends after the dump's
  // newline, with no "<=" part.
  h.serve(r, 503, {}, 612400us);
  std::string dump;
  append_request_dump(dump, r, "");
  auto lines = h.log.all();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(entry(lines[0]).at("level"), "slow");
  EXPECT_EQ(content(lines[0]),
            "[HTTP] POST - 503 - 10.1.2.3:40000 - slowcall(612.4ms)\n=> " + dump + "\n");
  EXPECT_EQ(entry(lines[1]).at("level"), "error");
  EXPECT_EQ(content(lines[1]), "[HTTP] POST - 503 - 10.1.2.3:40000 - 612.4ms\n=> " + dump + "\n");
}

TEST(AccessLogStage, EntriesCarryTheRequestsTraceFields) {
  Harness h;
  auto r = make_request();
  // Each trace id byte is 0xab and each span id byte is 0xcd. The fields show them as lowercase
  // hex: 32 characters for the trace and 16 for the span.
  context::SpanContext sc;
  sc.trace_id.fill(0xab);
  sc.span_id.fill(0xcd);
  r.context.set_span_context(sc);
  h.serve(r, 200);
  auto e = entry(h.log.info().at(0));
  EXPECT_EQ(e.at("trace"), "abababababababababababababababab");
  EXPECT_EQ(e.at("span"), "cdcdcdcdcdcdcdcd");
}

TEST(AccessLogStage, AFailurePassingThroughWritesNothingAndRestoresTheBody) {
  LogCapture log;
  AccessLogStage::Options options;
  // The stage is built with default options and the real clock. The co_return after the throw
  // makes the lambda a coroutine.
  AccessLogStage stage(options, log.logger(),
                       [](http::ResponseWriter&, http::Request&) -> http::Task<void> {
                         throw std::runtime_error("boom");
                         co_return;
                       });
  auto r = make_request();
  auto body = r.body;
  http::BufferedResponseWriter server;
  EXPECT_THROW(http::run_blocking(stage(server, r)), std::runtime_error);
  EXPECT_TRUE(log.all().empty());
  // The stage replaces the request's body while the handler runs. Even when the handler throws,
  // the same body object must be back in place.
  EXPECT_EQ(r.body, body);
}

}  // namespace
}  // namespace hosting::pipeline
