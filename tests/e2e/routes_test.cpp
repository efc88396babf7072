// The eight operations as a client sees them: 200 with the body null for a
// request that binds, 400 with the binder's text for one that does not.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tests/e2e/tolvaran_process.h"

namespace tolvaran::e2e {
namespace {

using hosting::testing::RawResponse;

constexpr std::string_view kJson = "Content-Type: application/json\r\n";
constexpr std::string_view kIdentity = "base_user_id: 7\r\nContent-Type: application/json\r\n";

struct Route {
  std::string path;
  std::string good_body;    // every required key in the right form
  std::string first_field;  // the text when no body is read
};

const Route kRoutes[] = {
    {"/tolvaran/clue/add",
     R"({"cluesSource":"web","clueName":"n","summary":"s","followUpTime":1700000000,)"
     R"("types":1,"user":["u1","u2"]})",
     R"(field "cluesSource" is not set)"},
    {"/tolvaran/saleChance/add",
     R"({"chanceName":"c","owner":"o","summary":"s","chanceClassify":"k",)"
     R"("expectedOrderTime":5,"customName":"cn","businessType":"b","remarks":"r",)"
     R"("nextfollowUpTime":6,"types":2,"user":["u"]})",
     R"(field "chanceName" is not set)"},
    {"/tolvaran/infoEmploy/operate",
     R"({"infoIdArr":["1","2"],"isEmploy":true,"sourceType":1,"employType":2})",
     R"(type mismatch for field "infoIdArr")"},
    {"/tolvaran/companyEmploy/operate",
     R"({"companyId":["c1"],"IsEmploy":false,"sourceType":1,"employType":2})",
     R"(type mismatch for field "companyId")"},
    {"/tolvaran/information/transfer", R"({"emplouIdArr":["e1"],"positionIdArr":["p1"]})",
     R"(type mismatch for field "emplouIdArr")"},
    {"/tolvaran/ignore/operate", R"({"employIdArr":["e1"],"isEmploy":true})",
     R"(type mismatch for field "employIdArr")"},
    {"/tolvaran/infoEmploy/info", R"({"employType":1,"id":"x"})",
     R"(field "employType" is not set)"},
    {"/tolvaran/custom/add",
     R"({"customType":"t","summary":"s","customAllName":"a","customAbbreviation":"ab",)"
     R"("customLevel":"l","customIndustry":"i","customDetailIndustry":"d","province":"p",)"
     R"("city":"c","district":"di","address":"ad","companyPhone":"123",)"
     R"("nextfollowUpTime":7,"types":"x","user":["u"]})",
     R"(field "customType" is not set)"},
};

::testing::AssertionResult IsNull(const std::optional<RawResponse>& r) {
  if (!r) return ::testing::AssertionFailure() << "no reply";
  if (r->status != 200 || r->header("Content-Type") != "application/json; charset=utf-8" ||
      r->body != "null") {
    return ::testing::AssertionFailure()
           << "status " << r->status << ", Content-Type "
           << r->header("Content-Type").value_or("(none)") << ", body: " << r->body;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsBindingError(const std::optional<RawResponse>& r,
                                          const std::string& text) {
  if (!r) return ::testing::AssertionFailure() << "no reply";
  if (r->status != 400 || r->header("Content-Type") != "text/plain; charset=utf-8" ||
      r->header("X-Content-Type-Options") != "nosniff" || r->body != text + "\n") {
    return ::testing::AssertionFailure()
           << "status " << r->status << ", Content-Type "
           << r->header("Content-Type").value_or("(none)") << ", X-Content-Type-Options "
           << r->header("X-Content-Type-Options").value_or("(none)") << ", body: " << r->body;
  }
  return ::testing::AssertionSuccess();
}

// One chunk of a chunked body.
std::string fmt_chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

class Routes : public ServedTest {
 protected:
  void SetUp() override {
    ServedTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(serve());
  }
};

TEST_F(Routes, EachRouteAnswersNullOrItsBindingError) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.path);
    auto client = connect();
    ASSERT_TRUE(client.connected());
    // The same request twice: no request leaves state behind for the next.
    for (int i = 0; i < 2; ++i) {
      client.send(post(route.path,
                       "appId: 1\r\nbase_user_id: 7\r\npositionId: 3\r\n" + std::string(kJson),
                       route.good_body));
      EXPECT_TRUE(IsNull(client.read_response()));
    }
    // Identity headers bind before the body is looked at.
    client.send(post(route.path, kJson, route.good_body));
    EXPECT_TRUE(IsBindingError(client.read_response(), R"(field "base_user_id" is not set)"));
    // Without a body every operation field is absent; the first one fails.
    client.send(post(route.path, "base_user_id: 7\r\n"));
    EXPECT_TRUE(IsBindingError(client.read_response(), route.first_field));
  }
}

// The binding tables live with the handler tests; here identity headers as
// the real listener hands them over, its names folded and values as sent.
TEST_F(Routes, RequestsThatDoNotBindGetTheBindersText) {
  struct Case {
    std::string name;
    std::string path;
    std::string headers;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"not an integer", "/tolvaran/clue/add", "base_user_id: abc\r\n", kRoutes[0].good_body,
       R"(the value "abc" cannot parsed as int)"},
      {"identity header twice", "/tolvaran/clue/add",
       std::string(kIdentity) + "appId: 1\r\nAPPID: 2\r\n", kRoutes[0].good_body,
       "the value in map is not string, but slice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(IsBindingError(exchange(post(c.path, c.headers, c.body)), c.text));
  }
}

TEST_F(Routes, MalformedJsonShowsWhatWasReadAndTheDecodersMessage) {
  auto r = exchange(post("/tolvaran/clue/add", kIdentity, "{"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");
  const std::string start = "string: `{`, error: `";
  ASSERT_TRUE(r->body.starts_with(start)) << r->body;
  ASSERT_TRUE(r->body.ends_with("`\n")) << r->body;
  EXPECT_GT(r->body.size(), start.size() + 2) << "the decoder's message is missing";
}

// The outcome a case expects: the null reply when `text` is empty, else the
// binder's text.
::testing::AssertionResult Binds(const std::optional<RawResponse>& r, const std::string& text) {
  return text.empty() ? IsNull(r) : IsBindingError(r, text);
}

// What only the real listener shows of the other sources (their table lives
// with the handler tests): an empty header value, a malformed query that
// fails on its own, and a chunked body, whose length the listener leaves
// unknown, never decoded.
TEST_F(Routes, SourcesOtherThanAJsonBodyBindNoOperationField) {
  const std::string good = kRoutes[0].good_body;
  const std::string first_field = kRoutes[0].first_field;
  struct Case {
    std::string name;
    std::string request;
    std::string text;  // empty: binds
  };
  const Case cases[] = {
      {"empty appId header",
       post("/tolvaran/clue/add", "appId: \r\n" + std::string(kIdentity), good), ""},
      {"malformed query", post("/tolvaran/clue/add?a=%zz", kIdentity, good),
       R"(malformed query: invalid URL escape "%zz")"},
      {"chunked JSON body",
       "POST /tolvaran/clue/add HTTP/1.1\r\nHost: e2e\r\n" + std::string(kIdentity) +
           "Transfer-Encoding: chunked\r\n\r\n" + fmt_chunk(good) + "0\r\n\r\n",
       first_field},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Binds(exchange(c.request), c.text));
  }
}

class LargeBodies : public ServedTest {};

// The binder reads at most 8 MiB; a value complete within that binds
// however much follows it.
TEST_F(LargeBodies, OnlyTheFirst8MiBOfAJsonBodyAreRead) {
  // Reading and echoing megabytes on a busy machine, let alone under a
  // sanitizer, can take longer than the default 3 s deadline; the deadline
  // is not what this test is about.
  ASSERT_NO_FATAL_FAILURE(
      serve("MaxBytes: 20000000\nTimeout: " + std::to_string(30000 * kSlowdown) + "\n"));
  std::string body = kRoutes[0].good_body;
  body.append(9 * 1024 * 1024 - body.size(), ' ');
  body += "{";
  // Megabytes through a sanitizer build take longer than the client's
  // default bound.
  auto send = [&](const std::string& text) {
    auto client = connect();
    client.send(post("/tolvaran/clue/add", kIdentity, text));
    return client.read_response(false, std::chrono::seconds(60));
  };
  EXPECT_TRUE(IsNull(send(body)));

  // The same value with a text that runs past the limit is cut off there.
  std::string cut = kRoutes[0].good_body;
  cut.insert(1, R"("pad":")" + std::string(9 * 1024 * 1024, 'x') + R"(",)");
  auto r = send(cut);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(r->body.starts_with("string: `{\"pad\":\"xxx")) << r->body.substr(0, 100);
  EXPECT_TRUE(r->body.ends_with("`\n"))
      << r->body.substr(r->body.size() - std::min<std::size_t>(r->body.size(), 200));
  EXPECT_LT(r->body.size(), cut.size()) << "read beyond the limit";
}

}  // namespace
}  // namespace tolvaran::e2e
