// Replies that the pipeline's stages make in a handler's place, and the
// entries an operator reads about them: a failing handler, a handler that
// outlives the deadline or its client, and slow requests. The routes that
// fail or take long exist only in the test server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/tolvaran_process.h"

namespace tolvaran::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// The index of the first line holding `needle`, or none.
std::optional<std::size_t> index_of(const std::vector<std::string>& lines,
                                    std::string_view needle) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(needle) != std::string::npos) return i;
  }
  return std::nullopt;
}

// The duration of a "slowcall(%s)" text in a line, in milliseconds.
std::optional<double> slowcall_ms(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(slowcall\(([0-9]+\.[0-9])ms\))"))) {
    return std::nullopt;
  }
  return std::stod(m[1]);
}

// A JSON string value: escapes and any character but the closing quote.
const std::string kJsonText = R"((\\.|[^"\\])*)";

class StageReplies : public ServedTest {
 protected:
  void serve_test(const std::string& extra = "") { serve(extra, kTestServer); }
};

TEST_F(StageReplies, AFailingHandlerGets500AndItsErrorEntryComesBeforeTheAccessEntry) {
  ASSERT_NO_FATAL_FAILURE(serve_test());
  auto r = exchange(post("/test/fail", "User-Agent: e2e-agent\r\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");

  // Both entries are at error level, so both go to standard error, and
  // their order there is the order they were written in.
  // The access entry is the one with the request dump: building the stack
  // can take long enough for a slow entry to come first as well.
  const std::string dump_start = R"(e2e-agent\nPOST /test/fail HTTP/1.1)";
  ASSERT_TRUE(process().wait_for_line(Stream::err, dump_start)) << process().text(Stream::err);
  std::vector<std::string> lines = complete_lines(process().text(Stream::err));
  auto failure = index_of(lines, "test handler failed on purpose");
  auto access = index_of(lines, dump_start);
  ASSERT_TRUE(failure && access) << process().text(Stream::err);
  EXPECT_LT(*failure, *access);
  // The failure's text, a line break, then a stack of at least one frame.
  EXPECT_THAT(lines[*failure], MatchesRegex(R"(\{"@timestamp":"[^"]+","caller":"[^"]+","content":")"
                                            R"(\(/test/fail - 127\.0\.0\.1:[0-9]+\) )"
                                            R"(test handler failed on purpose\\n(\\.|[^"\\])+",)"
                                            R"(.*"level":"error".*)"));
  // The stack is the one of the code that threw, not the failure guard's.
  EXPECT_THAT(lines[*failure],
              HasSubstr(R"(failed on purpose\n 0# (anonymous namespace)::throw_on_purpose())"));
  // The brief entry of a 5xx carries the request dump after its summary.
  EXPECT_THAT(lines[*access],
              MatchesRegex(R"(\{"@timestamp":"[^"]+","caller":"[^"]+","content":")"
                           R"(\[HTTP\] 500 - POST /test/fail - 127\.0\.0\.1:[0-9]+ - e2e-agent)"
                           R"(\\nPOST /test/fail HTTP/1\.1\\r\\n)" +
                           kJsonText + R"(","duration":"[0-9]+\.[0-9]ms","level":"error".*)"));
  EXPECT_THAT(process().text(Stream::out), Not(HasSubstr("/test/fail")));
}

// A failure is answered at once, so even a short deadline (and the write
// time-out that comes with it) leaves ample room for the 500. Sanitizer
// builds take far longer to build the failure's stack text.
TEST_F(StageReplies, AFailingHandlerIsAnsweredWellWithinAShortDeadline) {
  ASSERT_NO_FATAL_FAILURE(serve_test("Timeout: " + std::to_string(300 * kSlowdown) + "\n"));
  auto r = exchange(post("/test/fail", ""));
  ASSERT_TRUE(r) << "no reply; standard error:\n" << process().text(Stream::err);
  EXPECT_EQ(r->status, 500);
}

// The deadline counts from the request's entry into the deadline stage; a
// handler that is still waiting then is cut short, and nothing it set
// reaches the client. The same handler done in time keeps its reply. The
// deadline is far beyond the in-time handler's 20 ms, and the late reply
// has a tenth of it (half a second) before the write time-out closes the
// connection, so a busy machine delays the replies without changing them.
TEST_F(StageReplies, AHandlerPastTheDeadlineGets503RequestTimeoutWithoutItsHeaders) {
  const std::chrono::milliseconds timeout(5000 * kSlowdown);
  ASSERT_NO_FATAL_FAILURE(serve_test("Timeout: " + std::to_string(timeout.count()) + "\n"));
  auto in_time = exchange(post("/test/slow?ms=20", ""));
  ASSERT_TRUE(in_time);
  EXPECT_EQ(in_time->status, 200);
  EXPECT_EQ(in_time->header("X-Test"), "slow");
  EXPECT_EQ(in_time->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(in_time->body, "done");

  auto client = connect();
  auto started = Clock::now();
  client.send(post("/test/slow?ms=60000", ""));
  auto late = client.read_response(false, timeout + kBound);
  auto took = Clock::now() - started;
  ASSERT_TRUE(late) << "no reply; standard error:\n" << process().text(Stream::err);
  EXPECT_EQ(late->status, 503);
  EXPECT_EQ(late->body, "Request Timeout");
  EXPECT_EQ(late->header("X-Test"), std::nullopt);
  EXPECT_GE(took, timeout);
  EXPECT_LT(took, std::chrono::milliseconds(55000)) << "the reply waited for the handler";

  // Past 500 ms a slow entry comes first; the access entry carries the dump.
  EXPECT_THAT(process()
                  .wait_for_line(Stream::err, R"( - \nPOST /test/slow?ms=60000 HTTP/1.1)")
                  .value_or(""),
              MatchesRegex(R"(.*"content":"\[HTTP\] 503 - POST /test/slow\?ms=60000 - )"
                           R"(127\.0\.0\.1:[0-9]+ - \\n.*"level":"error".*)"));
}

// The server learns that the client left only once the request's body is
// consumed; this request has none, so closing right after sending it is
// enough. The deadline is far away, so only the client's leaving ends it.
TEST_F(StageReplies, AClientThatLeavesBeforeTheDeadlineIsLoggedAs499AtOnce) {
  ASSERT_NO_FATAL_FAILURE(serve_test("Timeout: 60000\n"));
  auto client = connect();
  ASSERT_TRUE(client.connected());
  client.send(post("/test/slow?ms=60000", ""));
  client.close();

  auto entry = process().wait_for_line(Stream::out, "ms=60000");
  ASSERT_TRUE(entry) << process().text(Stream::out) << process().text(Stream::err);
  EXPECT_THAT(*entry, MatchesRegex(R"(.*"content":"\[HTTP\] 499 - POST /test/slow\?ms=60000 - )"
                                   R"(127\.0\.0\.1:[0-9]+ - ","duration":"[0-9]+\.[0-9]ms",)"
                                   R"("level":"info".*)"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*entry, m, std::regex(R"("duration":"([0-9]+)\.)")));
  EXPECT_LT(std::stol(m[1]), 10000) << "the 499 waited for the handler or the deadline";
}

// Slow entries go to standard error and a 200's access entry to standard
// output, so their order is checked on a failing request, whose three
// entries all go to standard error.
TEST_F(StageReplies, RequestsAbove500msGetASlowEntryBeforeTheAccessEntry) {
  ASSERT_NO_FATAL_FAILURE(serve_test("Timeout: 20000\n"));
  for (std::string_view target : {"/test/slow?ms=100", "/test/slow?ms=600", "/test/fail?ms=600"}) {
    auto r = exchange(post(target, ""));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, target.starts_with("/test/fail") ? 500 : 200);
  }
  EXPECT_THAT(process().wait_for_line(Stream::out, "ms=600").value_or(""),
              MatchesRegex(R"(.*"content":"\[HTTP\] 200 - POST /test/slow\?ms=600 - .*)"
                           R"("level":"info".*)"));
  ASSERT_TRUE(process().wait_for_line(Stream::err, "POST /test/fail?ms=600 HTTP/1.1"));
  std::vector<std::string> err = complete_lines(process().text(Stream::err));

  EXPECT_EQ(index_of(err, "ms=100"), std::nullopt) << "a 100 ms request is not slow";

  auto slow_200 = index_of(err, "[HTTP] 200 - POST /test/slow?ms=600");
  ASSERT_TRUE(slow_200) << process().text(Stream::err);
  EXPECT_THAT(err[*slow_200],
              MatchesRegex(R"(\{"@timestamp":"[^"]+","caller":"[^"]+","content":")"
                           R"(\[HTTP\] 200 - POST /test/slow\?ms=600 - 127\.0\.0\.1:[0-9]+ - )"
                           R"re( - slowcall\([0-9]+\.[0-9]ms\)","duration":"[0-9]+\.[0-9]ms",)re"
                           R"("level":"slow".*)"));
  EXPECT_GT(slowcall_ms(err[*slow_200]).value_or(0), 500.0);

  auto failure = index_of(err, "(/test/fail?ms=600 - ");
  auto slow_500 = index_of(err, "[HTTP] 500 - POST /test/fail?ms=600 - 127.0.0.1");
  ASSERT_TRUE(failure && slow_500) << process().text(Stream::err);
  EXPECT_THAT(err[*slow_500], HasSubstr("\"level\":\"slow\""));
  EXPECT_THAT(err[*slow_500], HasSubstr("slowcall("));
  std::vector<std::string> after(err.begin() + *slow_500 + 1, err.end());
  auto access = index_of(after, "[HTTP] 500 - POST /test/fail?ms=600");
  ASSERT_TRUE(access) << "no access entry after the slow entry:\n" << process().text(Stream::err);
  EXPECT_THAT(after[*access], HasSubstr("\"level\":\"error\""));
  EXPECT_LT(*failure, *slow_500);
}

}  // namespace
}  // namespace tolvaran::e2e
