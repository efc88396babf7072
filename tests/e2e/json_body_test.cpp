// JSON request bodies that cost more than they should: one that takes far
// longer to bind than the deadline, and ones that fail to decode early in a
// long body.

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/tolvaran_process.h"
#include "tests/hosting/pipeline/gzip_support.h"

namespace tolvaran::e2e {
namespace {

constexpr std::string_view kIdentity = "base_user_id: 7\r\nContent-Type: application/json\r\n";

class JsonBody : public ServedTest {};

// 1.9 million one-letter texts: 7.6 MB inflated from about 7.5 KB, several
// times the deadline's worth of work to bind (tens of milliseconds). The binder gives the thread
// back between blocks, so the deadline stage answers in time; a binder that
// held the thread for the whole body would answer nothing before the write
// time-out closed the connection.
TEST_F(JsonBody, ABodyThatTakesLongerThanTheDeadlineGetsTheDeadlineReply) {
  ASSERT_NO_FATAL_FAILURE(serve("Timeout: 20\n"));
  std::string body = R"({"cluesSource":"web","clueName":"n","summary":"s","followUpTime":1,)"
                     R"("types":1,"user":[)";
  for (int i = 0; i < 1'900'000; ++i) body += "\"a\",";
  body.back() = ']';
  body += '}';
  auto r =
      exchange(post("/tolvaran/clue/add", std::string(kIdentity) + "Content-Encoding: gzip\r\n",
                    hosting::pipeline::testing::gzip(body)));
  if (!r) {
    // On a loaded machine the connection's write time-out (110 % of the
    // deadline) can close the connection before the deadline's reply goes
    // out; the deadline must still have answered the request.
    EXPECT_TRUE(process().wait_for_line(Stream::err, "[HTTP] 503 - POST /tolvaran/clue/add"))
        << process().text(Stream::err);
    return;
  }
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "Request Timeout");
}

// A body that fails at its first byte echoes the blocks the decoder had
// read, not the megabytes behind them.
TEST_F(JsonBody, AnEarlyDecodingFailureEchoesOnlyWhatWasRead) {
  ASSERT_NO_FATAL_FAILURE(serve());
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    char first;
  } cases[] = {
      {"1 MB invalid at byte 0", std::string(kIdentity), "x" + std::string(999'999, ' '), 'x'},
      {"8 MiB of zeros in gzip", std::string(kIdentity) + "Content-Encoding: gzip\r\n",
       hosting::pipeline::testing::gzip(std::string(8 << 20, '\0')), '\0'},
  };
  for (const auto& c : cases) {
    auto r = exchange(post("/tolvaran/clue/add", c.headers, c.body));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 400) << c.name;
    EXPECT_LE(r->body.size(), 64u * 1024 + 64) << c.name;
    EXPECT_EQ(r->body.substr(0, 10), std::string("string: `") + c.first) << c.name;
    EXPECT_TRUE(r->body.ends_with("`, error: `syntax error`\n"))
        << c.name << ": " << r->body.substr(r->body.size() - 40);
  }
}

// A list long enough to be packed as it is decoded, with texts whose
// lengths take more than one byte to write down, up to 100 KB: it binds,
// and the service goes on answering.
TEST_F(JsonBody, AListHoldingLongTextsBinds) {
  ASSERT_NO_FATAL_FAILURE(serve());
  std::string body = R"({"cluesSource":"web","clueName":"n","summary":"s","followUpTime":1,)"
                     R"("types":1,"user":[)";
  for (int i = 0; i < 20; ++i) body += "\"u\",null,";
  body += "\"" + std::string(200, 'm') + "\",\"" + std::string(100'000, 'l') + "\",\"v\"]}";
  for (int round = 0; round < 3; ++round) {
    auto r = exchange(post("/tolvaran/clue/add", std::string(kIdentity), body));
    ASSERT_TRUE(r) << "round " << round;
    EXPECT_EQ(r->status, 200) << r->body;
  }
}

}  // namespace
}  // namespace tolvaran::e2e
