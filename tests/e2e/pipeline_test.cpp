// The request pipeline as a client and an operator see it: trace headers,
// access entries on standard output, the body-size limit, gzip bodies and
// the stage switches.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/tolvaran_process.h"
#include "tests/hosting/pipeline/gzip_support.h"

namespace tolvaran::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

constexpr std::string_view kIdentity = "base_user_id: 7\r\nContent-Type: application/json\r\n";
constexpr std::string_view kGoodBody =
    R"({"cluesSource":"web","clueName":"n","summary":"s","followUpTime":1,"types":1,"user":["u"]})";
constexpr std::string_view kTraceId = "0af7651916cd43dd8448eb211c80319c";
const std::string kTraceparent =
    "traceparent: 00-" + std::string(kTraceId) + "-b7ad6b7169203331-01\r\n";

// A brief access entry in JSON: the content, the duration with one decimal,
// and the trace fields when the request has a span.
std::string access_entry(const std::string& content_regex, const std::string& level = "info") {
  return R"(\{"@timestamp":"[^"]+","caller":"[^"]+","content":")" + content_regex +
         R"(","duration":"[0-9]+\.[0-9]ms","level":")" + level +
         R"("(,"span":"[0-9a-f]{16}","trace":"[0-9a-f]{32}")?\})";
}

// `text` as a regular expression that matches only itself.
std::string literally(std::string_view text) {
  return std::regex_replace(std::string(text), std::regex(R"([\[\]{}().*+?^$|\\])"), R"(\$&)");
}

const std::string kBanner = "Starting server at 127.0.0.1:0...";

class Pipeline : public ServedTest {};

TEST_F(Pipeline, EachAnsweredRequestGetsOneAccessEntry) {
  ASSERT_NO_FATAL_FAILURE(serve());
  auto client = connect();
  ASSERT_TRUE(client.connected());
  // The router's own 405 runs no stage, so it has no entry.
  client.send("GET /tolvaran/clue/add HTTP/1.1\r\nHost: e2e\r\n\r\n");
  client.send(post("/tolvaran/clue/add", std::string(kIdentity) + "User-Agent: e2e-agent/1.0\r\n",
                   kGoodBody));
  // The remote address is the first X-Forwarded-For value, taken whole.
  client.send(post("/tolvaran/clue/add?from=proxy",
                   "base_user_id: 7\r\nX-Forwarded-For: 10.0.0.1, 10.0.0.2\r\n"));
  for (int status : {405, 200, 400}) {
    auto r = client.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
  }
  ASSERT_TRUE(process().wait_for_line(Stream::out, "from=proxy")) << process().text(Stream::out);
  EXPECT_THAT(
      complete_lines(process().text(Stream::out)),
      ElementsAre(
          kBanner,
          MatchesRegex(access_entry(
              R"(\[HTTP\] 200 - POST /tolvaran/clue/add - 127\.0\.0\.1:[0-9]+ - e2e-agent/1\.0)")),
          MatchesRegex(access_entry(
              R"(\[HTTP\] 400 - POST /tolvaran/clue/add\?from=proxy - 10\.0\.0\.1, 10\.0\.0\.2 - )"))));
}

// Without a trace exporter the incoming trace goes on: the reply names the
// same trace, and so does the access entry. The router's 405 has no trace
// stage in front of it.
TEST_F(Pipeline, AnIncomingTraceIsCarriedToTheReplyAndTheEntry) {
  ASSERT_NO_FATAL_FAILURE(serve());
  struct Case {
    std::string request;
    int status;
    bool traced;
  };
  const Case cases[] = {
      {post("/tolvaran/clue/add", std::string(kIdentity) + kTraceparent, kGoodBody), 200, true},
      {post("/tolvaran/clue/add", std::string(kIdentity) + kTraceparent), 400, true},
      {post("/nowhere", std::string(kIdentity) + kTraceparent), 404, true},
      {"PUT /tolvaran/clue/add HTTP/1.1\r\nHost: e2e\r\n" + kTraceparent + "\r\n", 405, false},
  };
  const std::string echoed = "00-" + std::string(kTraceId) + "-[0-9a-f]{16}-[0-9a-f]{2}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto r = exchange(c.request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.traced) {
      EXPECT_THAT(r->header("Traceparent").value_or(""), MatchesRegex(echoed));
    } else {
      EXPECT_EQ(r->header("Traceparent"), std::nullopt);
    }
  }
  auto entry = process().wait_for_line(Stream::out, "[HTTP] 200 - POST");
  ASSERT_TRUE(entry);
  EXPECT_THAT(*entry, ::testing::HasSubstr(R"("trace":")" + std::string(kTraceId) + "\""));
}

// Only the declared length counts: exactly the limit passes, one byte more
// is refused before the body is read, and a chunked body is not judged.
TEST_F(Pipeline, DeclaredBodiesAboveMaxBytesGet413AndAnErrorEntry) {
  ASSERT_NO_FATAL_FAILURE(serve("MaxBytes: 16\n"));
  const std::string at_limit = R"({"summary":"xx"})";
  ASSERT_EQ(at_limit.size(), 16u);
  auto passed = exchange(post("/tolvaran/clue/add", kIdentity, at_limit));
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->body, "field \"cluesSource\" is not set\n");

  auto refused = exchange(post("/tolvaran/clue/add?over=1", kIdentity, R"({"summary":"xxx"})"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body, "");
  EXPECT_EQ(refused->header("Content-Type"), std::nullopt);

  auto chunked = exchange(
      "POST /tolvaran/clue/add?chunked=1 HTTP/1.1\r\nHost: e2e\r\nbase_user_id: 7\r\n"
      "Transfer-Encoding: chunked\r\n\r\n20\r\n" +
      std::string(32, 'x') + "\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 400);

  // The request error entry precedes the access entry of its request, so
  // once the last access entry is out every error entry is too.
  ASSERT_TRUE(process().wait_for_line(Stream::out, "chunked=1"));
  EXPECT_THAT(process().wait_for_line(Stream::out, "over=1").value_or(""),
              MatchesRegex(access_entry(R"(\[HTTP\] 413 - POST /tolvaran/clue/add\?over=1 - .*)")));
  EXPECT_THAT(
      complete_lines(process().text(Stream::err)),
      ElementsAre(MatchesRegex(
          R"(\{"@timestamp":"[^"]+","caller":"[^"]+","content":"\(/tolvaran/clue/add\?over=1 - )"
          R"(127\.0\.0\.1:[0-9]+\) request entity too large, limit is 16, but got 17, rejected )"
          R"(with code 413","level":"error"(,"span":"[0-9a-f]{16}","trace":"[0-9a-f]{32}")?\})")));
}

TEST_F(Pipeline, GzipBodiesAreInflatedAndABadGzipHeaderGets400) {
  ASSERT_NO_FATAL_FAILURE(serve());
  std::string compressed = hosting::pipeline::testing::gzip(std::string(kGoodBody));
  auto inflated = exchange(post("/tolvaran/clue/add",
                                std::string(kIdentity) + "Content-Encoding: gzip\r\n", compressed));
  ASSERT_TRUE(inflated);
  EXPECT_EQ(inflated->status, 200);
  EXPECT_EQ(inflated->body, "null");

  auto plain = exchange(post("/tolvaran/clue/add?plain=1",
                             std::string(kIdentity) + "Content-Encoding: gzip\r\n", kGoodBody));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 400);
  EXPECT_EQ(plain->body, "");
  EXPECT_EQ(plain->header("Content-Type"), std::nullopt);

  // The gzip stage writes no entry of its own; the access log shows the 400.
  auto entry = process().wait_for_line(Stream::out, "plain=1");
  ASSERT_TRUE(entry);
  EXPECT_THAT(*entry, MatchesRegex(access_entry(R"(\[HTTP\] 400 - POST .*)")));
  EXPECT_EQ(process().text(Stream::err), "");
}

// With every switch off the handler answers directly: no trace headers, no
// access entry, no body limit. The not-found reply keeps its tracing and
// access-log wrapper whatever the switches say.
TEST_F(Pipeline, SwitchedOffStagesLeaveOnlyTheHandler) {
  std::string config = "MaxBytes: 1\nMiddlewares:\n";
  for (const char* stage : {"Trace", "Log", "Prometheus", "MaxConns", "Breaker", "Shedding",
                            "Timeout", "Recover", "Metrics", "MaxBytes", "Gunzip"}) {
    config += "  " + std::string(stage) + ": false\n";
  }
  ASSERT_NO_FATAL_FAILURE(serve(config));
  auto handled =
      exchange(post("/tolvaran/clue/add", std::string(kIdentity) + kTraceparent, kGoodBody));
  ASSERT_TRUE(handled);
  EXPECT_EQ(handled->status, 200);
  EXPECT_EQ(handled->body, "null");
  EXPECT_EQ(handled->header("Traceparent"), std::nullopt);

  auto not_found = exchange(post("/nowhere", kTraceparent));
  ASSERT_TRUE(not_found);
  EXPECT_EQ(not_found->status, 404);
  EXPECT_TRUE(not_found->header("Traceparent"));

  ASSERT_TRUE(process().wait_for_line(Stream::out, "/nowhere"));
  EXPECT_THAT(
      complete_lines(process().text(Stream::out)),
      ElementsAre(kBanner, MatchesRegex(access_entry(R"(\[HTTP\] 404 - POST /nowhere .*)"))));
}

// The ignore list names a route pattern: that route is served untraced
// while the others keep echoing the incoming trace.
TEST_F(Pipeline, TraceIgnorePathsLeavesOnlyThatRouteUntraced) {
  ASSERT_NO_FATAL_FAILURE(serve("TraceIgnorePaths: [/tolvaran/clue/add]\n"));
  auto ignored =
      exchange(post("/tolvaran/clue/add", std::string(kIdentity) + kTraceparent, kGoodBody));
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->status, 200);
  EXPECT_EQ(ignored->header("Traceparent"), std::nullopt);

  auto traced = exchange(post("/tolvaran/saleChance/add", std::string(kIdentity) + kTraceparent));
  ASSERT_TRUE(traced);
  EXPECT_EQ(traced->status, 400);
  EXPECT_THAT(traced->header("Traceparent").value_or(""),
              ::testing::StartsWith("00-" + std::string(kTraceId) + "-"));

  ASSERT_TRUE(process().wait_for_line(Stream::out, "saleChance"));
  EXPECT_THAT(process().wait_for_line(Stream::out, "clue/add").value_or(""),
              MatchesRegex(access_entry(R"(\[HTTP\] 200 - POST /tolvaran/clue/add - .*)") + "$"));
  EXPECT_THAT(process().wait_for_line(Stream::out, "clue/add").value_or(""),
              Not(HasSubstr(R"("trace":)")));
  EXPECT_THAT(process().wait_for_line(Stream::out, "saleChance").value_or(""),
              HasSubstr(R"("trace":")" + std::string(kTraceId) + "\""));
}

// The verbose entry names the peer, dumps the request as received and ends
// with the reply body; it has no duration field.
TEST_F(Pipeline, VerboseEntriesDumpTheRequestAndTheReplyBody) {
  ASSERT_NO_FATAL_FAILURE(serve("Verbose: true\n"));
  auto r = exchange(post("/tolvaran/clue/add",
                         std::string(kIdentity) + "X-Forwarded-For: 10.0.0.1\r\n", kGoodBody));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto entry = process().wait_for_line(Stream::out, "[HTTP]");
  ASSERT_TRUE(entry) << process().text(Stream::out);
  std::string body_json;
  for (char c : kGoodBody) body_json += c == '"' ? std::string(R"(\")") : std::string(1, c);
  EXPECT_THAT(
      *entry,
      MatchesRegex(
          R"(\{"@timestamp":"[^"]+","caller":"[^"]+","content":")"
          R"(\[HTTP\] POST - 200 - 127\.0\.0\.1:[0-9]+ - [0-9]+\.[0-9]ms\\n)"
          R"(=\\u003e POST /tolvaran/clue/add HTTP/1\.1\\r\\nHost: e2e\\r\\n.*)"
          R"(X-Forwarded-For: 10\.0\.0\.1\\r\\n.*\\r\\n\\r\\n)" +
          literally(body_json) +
          R"(\\n\\u003c= null","level":"info"(,"span":"[0-9a-f]{16}","trace":"[0-9a-f]{32}")?\})"));
}

// A deadline the request meets with a wide margin, even on a busy machine:
// the handler's reply is kept.
class InTime : public ServedTest {
 protected:
  void SetUp() override {
    ServedTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(serve("Timeout: 10000\n"));
  }
};

TEST_F(InTime, ARequestDoneBeforeTheDeadlineKeepsTheHandlersReply) {
  auto r = exchange(post("/tolvaran/clue/add", kIdentity, kGoodBody));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->body, "null");
}

// A small deadline, and requests whose bodies stop arriving halfway. The
// listener's read time-out is four fifths of the deadline and runs from the
// start of the request, so it ends a stalled body read before the deadline
// can: a slow body gets the binder's 400, never the deadline's 503.
class Deadline : public ServedTest {
 protected:
  void SetUp() override {
    ServedTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(serve("Timeout: 300\n"));
  }
  static constexpr std::string_view kSent = kGoodBody.substr(0, kGoodBody.size() / 2);
  // Declares the whole body but sends only its first half.
  static std::string half_sent() {
    std::string whole = post("/tolvaran/clue/add?slow=1", kIdentity, kGoodBody);
    return whole.substr(0, whole.size() - (kGoodBody.size() - kSent.size()));
  }
};

TEST_F(Deadline, AStalledBodyEndsAtTheReadTimeOutWithTheBindersText) {
  auto client = connect();
  ASSERT_TRUE(client.connected());
  client.send(half_sent());
  auto r = client.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_THAT(r->body, MatchesRegex("string: `" + literally(kSent) + "`, error: `.*timeout.*`\n"));
  EXPECT_TRUE(client.wait_closed());
  EXPECT_THAT(process().wait_for_line(Stream::out, "slow=1").value_or(""),
              MatchesRegex(access_entry(R"(\[HTTP\] 400 - POST /tolvaran/clue/add\?slow=1 - .*)")));
}

// The client's end of stream completes the handler (the body ended early)
// at the same moment as it cancels the request, and either outcome may be
// taken; the entry is written all the same.
TEST_F(Deadline, AClientThatLeavesMidBodyIsStillLogged) {
  auto client = connect();
  ASSERT_TRUE(client.connected());
  client.send(half_sent());
  client.close();
  EXPECT_THAT(
      process().wait_for_line(Stream::out, "slow=1").value_or(""),
      MatchesRegex(access_entry(R"(\[HTTP\] (400|499) - POST /tolvaran/clue/add\?slow=1 - .*)")));
}

}  // namespace
}  // namespace tolvaran::e2e
