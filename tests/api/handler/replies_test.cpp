/*
 * Checks the handler's two reply writers. write_error sends a 400 plain-text reply ending in a
 * newline and never logs, even when the body write fails. ok_json sends 200 with the body "null"
 * as JSON and logs only a failed or short write. ScriptedWriter fixes what each body write reports
 * and snapshots the headers when the status goes out. The fixture routes the process logger's
 * output into memory for each test and back to the console afterwards.
 */
#include "api/internal/handler/replies.h"

#include <gtest/gtest.h>

#include "hosting/http/buffered_response_writer.h"
#include "hosting/logging/logger.h"
#include "tests/hosting/logging/test_support.h"

namespace {

using hosting::http::WriteResult;

// A writer whose body writes report what the test says. It keeps the
// headers as they stood when the status went out: a real server sends them
// then, so anything set later never reaches the client.
class ScriptedWriter final : public hosting::http::ResponseWriter {
 public:
  // Every body write returns this same result.
  explicit ScriptedWriter(WriteResult result) : result_(result) {}
  hosting::http::Headers& header() override { return headers_; }
  void write_header(int code) override {
    status = code;
    // The copy is taken here, so headers set after the status don't count, just as a client never
    // sees them.
    sent_headers = headers_;
  }
  WriteResult write(std::string_view bytes) override {
    written += bytes;
    return result_;
  }

  int status = 0;
  hosting::http::Headers sent_headers;
  std::string written;

 private:
  hosting::http::Headers headers_;
  WriteResult result_;
};

class Replies : public ::testing::Test {
 protected:
  void SetUp() override { hosting::logging::process_logger().install(logs_.outputs()); }
  void TearDown() override {
    // Restores console output so later tests don't log into this fixture's memory.
    hosting::logging::process_logger().install(hosting::logging::make_console_outputs());
  }

  std::vector<std::string> error_lines() const { return logs_.error->lines(); }

  hosting::logging::testing::MemoryOutputs logs_;
};

TEST_F(Replies, ErrorReplyIsPlainTextWithANewlineAndNoLogEntry) {
  hosting::http::BufferedResponseWriter w;
  tolvaran::handler::write_error(w, hosting::Error("field \"x\" is not set"));
  EXPECT_EQ(w.status(), 400);
  EXPECT_EQ(w.body(), "field \"x\" is not set\n");
  EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff");

  // A broken-pipe body write still leaves the status, headers and body sent, and produces no log
  // entry.
  ScriptedWriter failing({0, std::make_error_code(std::errc::broken_pipe)});
  tolvaran::handler::write_error(failing, hosting::Error("x"));
  EXPECT_EQ(failing.status, 400);
  EXPECT_EQ(failing.written, "x\n");
  EXPECT_EQ(failing.sent_headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(failing.sent_headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(error_lines().empty());
}

TEST_F(Replies, JsonReplyWriteFailures) {
  struct Case {
    const char* name;
    WriteResult result;
    const char* logged;  // null: no entry
  } cases[] = {
      {"taken whole", {4, {}}, nullptr},
      {"after the deadline reply", {0, hosting::http::WriteErrc::late_write}, nullptr},
      {"failed",
       {0, std::make_error_code(std::errc::broken_pipe)},
       "write response failed, error: Broken pipe"},
      {"short", {2, {}}, "actual bytes: 4, written bytes: 2"},
  };
  for (const auto& c : cases) {
    hosting::logging::testing::MemoryOutputs logs;
    // Each case installs fresh memory outputs, replacing the fixture's, so lines from earlier
    // cases don't mix in.
    hosting::logging::process_logger().install(logs.outputs());
    ScriptedWriter w(c.result);
    tolvaran::handler::ok_json(w);
    EXPECT_EQ(w.status, 200) << c.name;
    EXPECT_EQ(w.written, "null") << c.name;
    EXPECT_EQ(w.sent_headers.get("Content-Type"), "application/json; charset=utf-8") << c.name;
    EXPECT_EQ(w.sent_headers.size(), 1u) << c.name;
    auto lines = logs.error->lines();
    if (c.logged == nullptr) {
      EXPECT_TRUE(lines.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find("\"content\":\"" + std::string(c.logged) + "\""), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("\"level\":\"error\""), std::string::npos) << lines[0];
    // The entry carries no trace field.
    EXPECT_EQ(lines[0].find("\"trace\""), std::string::npos) << lines[0];
  }
}

}  // namespace
