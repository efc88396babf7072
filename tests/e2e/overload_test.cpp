// The concurrency limit and the breaker as a client and an operator see
// them: bare 503 replies and the entries that explain them. The routes that
// take long exist only in the test server.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/tolvaran_process.h"

namespace tolvaran::e2e {
namespace {

using ::testing::MatchesRegex;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kIdentity = "base_user_id: 7\r\nContent-Type: application/json\r\n";
constexpr std::string_view kGoodBody =
    R"({"cluesSource":"web","clueName":"n","summary":"s","followUpTime":1,"types":1,"user":["u"]})";

class Overload : public ServedTest {
 protected:
  void serve_test(const std::string& extra) { serve(extra, kTestServer); }

  // Sends `request` on fresh connections until a reply has `status`, for
  // up to `bound`; the last reply, or none when no reply came.
  std::optional<hosting::testing::RawResponse> until_status(
      const std::string& request, int status, std::chrono::milliseconds bound = kBound) const {
    std::optional<hosting::testing::RawResponse> last;
    const auto end = Clock::now() + bound;
    do {
      last = exchange(request);
      if (!last || last->status == status) break;
    } while (Clock::now() < end);
    return last;
  }
};

// One request held inside the slow route takes its only token: the next
// one there is refused at once, while another route has a pool of its own.
// When the held request's client leaves, its token comes back.
TEST_F(Overload, MaxConnsOneRefusesTheSecondRequestOfARouteOnly) {
  ASSERT_NO_FATAL_FAILURE(serve_test("MaxConns: 1\nTimeout: 60000\n"));
  // The held request and a probe race for the route's one token. A probe
  // that wins is answered at once and frees the token, so the held request
  // may still take it, and another held request and probe are sent. A held
  // request refused at once lost to an earlier one, which keeps the token:
  // the probe after it is refused as well. Every held connection stays open
  // until the end.
  std::vector<hosting::testing::RawClient> held;
  std::optional<hosting::testing::RawResponse> refused;
  for (int attempt = 0; attempt < 20 && !refused; ++attempt) {
    held.push_back(connect());
    ASSERT_TRUE(held.back().connected());
    held.back().send(post("/test/slow?ms=60000", ""));
    // Time for the held request to take the token before the probe.
    (void)held.back().read_response(false, std::chrono::milliseconds(300));
    auto probe = exchange(post("/test/slow", "User-Agent: e2e-agent\r\n"));
    ASSERT_TRUE(probe) << process().text(Stream::err);
    if (probe->status == 503) refused = probe;
  }
  ASSERT_TRUE(refused) << process().text(Stream::err);
  EXPECT_EQ(refused->body, "");
  EXPECT_EQ(refused->header("Content-Type"), std::nullopt);

  auto other = exchange(post("/tolvaran/clue/add", kIdentity, kGoodBody));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  EXPECT_EQ(other->body, "null");

  // A held request that lost the race has an entry of its own (with its
  // query); the probe's is the one looked for.
  auto entry = process().wait_for_line(Stream::err, "(/test/slow - 127.0.0.1:");
  ASSERT_TRUE(entry) << process().text(Stream::err);
  EXPECT_THAT(*entry,
              MatchesRegex(R"(\{"@timestamp":"[^"]+","caller":"[^"]+","content":")"
                           R"(\(/test/slow - 127\.0\.0\.1:[0-9]+\) concurrent connections over 1, )"
                           R"(rejected with code 503","level":"error".*)"));
  // The refusal passed the outer stages: its access entry shows the 503.
  EXPECT_TRUE(process().wait_for_line(Stream::err, "[HTTP] 503 - POST /test/slow - 127.0.0.1"))
      << process().text(Stream::err);

  for (auto& client : held) client.close();
  auto admitted = until_status(post("/test/slow", ""), 200);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 200);
  EXPECT_EQ(admitted->body, "done");
}

// Every request outlives a short deadline, so each ends with the deadline's
// 503 and counts as a failure for the route's breaker; after more than five
// of them the breaker starts refusing with a bare 503 and a drop entry.
// (The deadline also sets the connection's write time-out at 110 % of it,
// so it is kept well above the time a reply takes on a loaded machine.)
TEST_F(Overload, DeadlineRepliesAreBreakerFailures) {
  const int deadline_ms = 200 * kSlowdown;
  ASSERT_NO_FATAL_FAILURE(serve_test(fmt::format("Timeout: {}\n", deadline_ms)));
  // The requests carry a trace, which the drop entry leaves out.
  const std::string request =
      post(fmt::format("/test/slow?ms={}", 5 * deadline_ms),
           "User-Agent: e2e-agent\r\n"
           "traceparent: 00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01\r\n");
  int timed_out = 0;
  std::optional<hosting::testing::RawResponse> refused;
  // Refusal odds rise with every failure ((n - 5) / (n + 1) after n), so
  // 200 requests without one would mean the failures were not counted.
  for (int i = 0; i < 200 && !refused; ++i) {
    auto r = exchange(request);
    if (!r) {
      // On a slow machine the connection's write time-out (110 % of the
      // deadline) may close the connection before the deadline's 503 is
      // sent; the breaker has recorded that 503 all the same.
      ++timed_out;
      continue;
    }
    ASSERT_EQ(r->status, 503);
    if (r->body == "Request Timeout") {
      ++timed_out;
    } else {
      refused = r;
    }
  }
  ASSERT_TRUE(refused) << "the breaker never refused";
  EXPECT_EQ(refused->body, "");
  EXPECT_TRUE(refused->header("Traceparent")) << "the outer stages' headers stay";
  EXPECT_GT(timed_out, 5) << "refused before six failures were recorded";

  auto entry = process().wait_for_line(Stream::err, "[http] dropped");
  ASSERT_TRUE(entry) << process().text(Stream::err);
  EXPECT_THAT(*entry,
              MatchesRegex(R"(\{"@timestamp":"[^"]+","caller":"[^"]+","content":")"
                           R"(\[http\] dropped, /test/slow\?ms=[0-9]+ - 127\.0\.0\.1:[0-9]+ - )"
                           R"(e2e-agent","level":"error"\})"));
}

}  // namespace
}  // namespace tolvaran::e2e
