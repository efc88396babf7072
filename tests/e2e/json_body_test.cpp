// JSON request bodies that cost more than they should: one that takes far
// longer to bind than the deadline, and ones that fail to decode early in a
// long body.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "tests/e2e/tolvaran_process.h"
#include "tests/hosting/pipeline/gzip_support.h"

namespace tolvaran::e2e {
namespace {

constexpr std::string_view kIdentity = "base_user_id: 7\r\nContent-Type: application/json\r\n";

class JsonBody : public ServedTest {};

// 1.9 million one-letter texts: 7.6 MB inflated from about 7.5 KB, several
// times the deadline's worth of work to bind (tens of milliseconds). The
// request ends at one of the time limits, never with the binding done. A
// busy machine decides which: the deadline's reply, or no reply when the
// connection's write time-out (110 % of the deadline) comes first, or the
// read time-out's 400 when the binder's first read of the body comes after
// four fifths of the deadline. A machine too busy to read the request in
// time leaves no entry at all; the request is then sent again. That the
// binder gives the thread back while it decodes, so that the deadline's
// reply goes out in time, is shown on the binder itself, where no other
// process competes for the machine.
TEST_F(JsonBody, ABodyThatTakesLongerThanTheDeadlineGetsTheDeadlineReply) {
  ASSERT_NO_FATAL_FAILURE(serve("Timeout: 20\n"));
  std::string body = R"({"cluesSource":"web","clueName":"n","summary":"s","followUpTime":1,)"
                     R"("types":1,"user":[)";
  for (int i = 0; i < 1'900'000; ++i) body += "\"a\",";
  body.back() = ']';
  body += '}';
  const std::string gzipped = hosting::pipeline::testing::gzip(body);

  std::optional<hosting::testing::RawResponse> r;
  std::optional<std::string> entry;
  for (int attempt = 1; attempt <= 5 && !entry; ++attempt) {
    const std::string target = "/tolvaran/clue/add?attempt=" + std::to_string(attempt);
    r = exchange(post(target, std::string(kIdentity) + "Content-Encoding: gzip\r\n", gzipped));
    // The access entry, written before any reply: 503 at error level, 400
    // at info level.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         !entry && std::chrono::steady_clock::now() < until;) {
      for (Stream stream : {Stream::err, Stream::out}) {
        if (!entry) entry = process().wait_for_line(stream, target, std::chrono::milliseconds(5));
      }
    }
  }
  ASSERT_TRUE(entry) << process().text(Stream::out) << process().text(Stream::err);
  const bool deadline = entry->find("[HTTP] 503 - POST") != std::string::npos;
  const bool read_time_out = entry->find("[HTTP] 400 - POST") != std::string::npos;
  ASSERT_TRUE(deadline || read_time_out) << *entry;
  if (!r) return;  // the write time-out closed the connection first
  if (deadline) {
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "Request Timeout");
  } else {
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(r->body.ends_with(", error: `i/o timeout`\n"))
        << r->body.substr(r->body.size() - std::min<std::size_t>(r->body.size(), 100));
  }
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
