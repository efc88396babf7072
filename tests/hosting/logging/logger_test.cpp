/*
 * Exercises Logger end to end, with a fixed clock and memory writers in place of the console.
 * Entries made before setup install console outputs and come out as JSON. Setup applies the level
 * filter, encoding, content cap and time format, and only the first setup acts. Close shuts the
 * outputs in order, and the next entry installs the console again. ContextLogger adds duration,
 * trace and span, stack entries pass through a throttle, and a setup failure is reported on
 * stderr.
 */
#include "hosting/logging/logger.h"

#include <gtest/gtest.h>

#include <atomic>

#include "hosting/logging/context_logger.h"
#include "hosting/logging/file_outputs.h"
#include "hosting/settings/settings.h"
#include "tests/hosting/logging/test_support.h"

namespace hosting::logging {
namespace {

using namespace std::chrono;
using testing::MemoryOutputs;
using testing::moment;
using testing::ScopedTimeZone;

constexpr const char* kTimestamp = "2023-08-17T20:36:10.123+08:00";

// A logger whose "console" is a set of memory writers and whose clock stands still.
class LoggerTest : public ::testing::Test {
 protected:
  // The colour choice is fixed when the logger is built.
  explicit LoggerTest(bool colour = false) : logger_(options(colour)) {}

  Logger::Options options(bool colour) {
    Logger::Options o;
    o.colour = colour;
    // Every entry carries the same instant, which prints as kTimestamp.
    o.clock = [] { return moment(); };
    // Counts each fall-back to the console, which the tests use to see whether any outputs were
    // installed.
    o.console = [this] {
      ++console_installs_;
      return console_.outputs();
    };
    return o;
  }

  // Caller text keeps only the last directory and the file name, as CallerTextTest shows.
  static std::string here(int line) { return "logging/logger_test.cpp:" + std::to_string(line); }

  // The POSIX zone "CST-8" is eight hours ahead of UTC, which gives the +08:00 in kTimestamp. It
  // is declared before logger_, so the zone is set for the logger's whole life.
  ScopedTimeZone tz_{"CST-8"};
  MemoryOutputs console_;
  int console_installs_ = 0;
  Logger logger_;
};

TEST_F(LoggerTest, EntryBeforeSetupInstallsConsoleOutputsAndIsJson) {
  logger_.info("hello <you>");
  // The caller field names the line of the call just above.
  int line = __LINE__ - 1;
  ASSERT_EQ(console_.info->lines().size(), 1u);
  EXPECT_EQ(console_.info->lines()[0],
            std::string(R"({"@timestamp":")") + kTimestamp + R"(","caller":")" + here(line) +
                R"(","content":"hello \u003cyou\u003e","level":"info"})" + "\n");
  logger_.error("e");
  // The second entry reuses the installed outputs.
  EXPECT_EQ(console_installs_, 1);
}

TEST_F(LoggerTest, ContentCapCutsBytesAndMarksTruncated) {
  settings::LogSettings s;
  s.Stat = true;
  s.MaxContentLength = 10;
  ASSERT_FALSE(logger_.setup(s));
  logger_.info("0123456789");
  logger_.info("0123456789A");
  logger_.info("012345678\xE4\xB8\xAD");  // the cap falls inside the 3-byte character
  auto lines = console_.info->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(R"("content":"0123456789","level":"info"})"), std::string::npos);
  // A line exactly at the cap is not marked as truncated.
  EXPECT_EQ(lines[0].find("truncated"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("content":"0123456789","level":"info","truncated":true})"),
            std::string::npos);
  EXPECT_NE(lines[2].find(R"("content":"012345678\ufffd","level":"info","truncated":true})"),
            std::string::npos);
}

TEST_F(LoggerTest, PlainLineWritesACutCharacterUnchanged) {
  settings::LogSettings s;
  s.Encoding = "plain";
  s.MaxContentLength = 10;
  ASSERT_FALSE(logger_.setup(s));
  logger_.info("012345678\xE4\xB8\xAD");
  int line = __LINE__ - 1;
  EXPECT_EQ(console_.info->lines().at(0), std::string(kTimestamp) +
                                              "\t info \t012345678\xE4\tcaller=" + here(line) +
                                              "\ttruncated=true\n");
}

TEST_F(LoggerTest, LevelFilterPerEntryKind) {
  struct Case {
    const char* level;
    bool stat_on;
    // info, error, slow, stat, stack, fatal
    std::array<std::size_t, 6> written;
  };
  // The "error" level drops info and stat but keeps slow and stack. "severe" keeps only fatal. An
  // unknown level acts like info, and with Stat off only stat entries are dropped.
  const Case cases[] = {
      {"debug", true, {1, 1, 1, 1, 1, 1}},   {"info", true, {1, 1, 1, 1, 1, 1}},
      {"error", true, {0, 1, 1, 0, 1, 1}},   {"severe", true, {0, 0, 0, 0, 0, 1}},
      {"unknown", true, {1, 1, 1, 1, 1, 1}}, {"info", false, {1, 1, 1, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    MemoryOutputs out;
    Logger::Options o;
    o.console = [&] { return out.outputs(); };
    Logger logger(o);
    settings::LogSettings s;
    s.Level = c.level;
    s.Stat = c.stat_on;
    ASSERT_FALSE(logger.setup(s));
    context::Context ctx;
    logger.info("i");
    logger.error("e");
    ContextLogger(ctx, logger).slow("s");
    logger.stat("st");
    logger.stack("k");
    logger.fatal("f");
    std::array<std::size_t, 6> got{out.info->lines().size(), 0, out.slow->lines().size(),
                                   out.stat->lines().size(), 0, out.severe->lines().size()};
    // error and stack entries share the error output; stack lines hold the stack.
    for (const std::string& l : out.error->lines()) {
      // A stack entry's content is its text, then a newline and the stack, which tells it apart
      // from the plain error entry.
      ++got[l.find(R"("content":"k\n)") != std::string::npos ? 4 : 1];
    }
    EXPECT_EQ(got, c.written) << c.level << " stat " << c.stat_on;
  }
}

TEST_F(LoggerTest, OnlyTheFirstSetupActs) {
  settings::LogSettings s;
  s.Level = "severe";
  s.Encoding = "plain";
  ASSERT_FALSE(logger_.setup(s));
  s.Level = "debug";
  s.Encoding = "json";
  // The second call reports success but changes nothing: the error below is still dropped and the
  // fatal line stays plain.
  EXPECT_FALSE(logger_.setup(s));
  logger_.error("dropped");
  logger_.fatal("kept");
  EXPECT_TRUE(console_.error->lines().empty());
  // The fatal line carries no caller.
  EXPECT_EQ(console_.severe->lines().at(0), std::string(kTimestamp) + "\t fatal \tkept\n");
}

TEST_F(LoggerTest, FailedSetupKeepsEarlierStepsAndInstallsNothing) {
  settings::LogSettings s;
  s.Mode = "file";
  s.Encoding = "plain";
  s.TimeFormat = "2006/01/02";
  // File mode with no path fails after the encoding and time format have already been applied.
  EXPECT_EQ(logger_.setup(s, [&] { return build_file_outputs(s, file_events(logger_)); })->text(),
            "log path must be set");
  logger_.fatal("report");
  // The time format from the failed setup is in force.
  EXPECT_EQ(console_.severe->lines().at(0), "2023/08/17\t fatal \treport\n");
  EXPECT_EQ(console_installs_, 1);  // the entry found no outputs
}

TEST_F(LoggerTest, CloseClosesInOrderAndStopsAtFirstFailure) {
  logger_.info("installs");
  console_.severe->close_result = Error("disk gone");
  Status err = logger_.close();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "disk gone");
  // Outputs close in this order. The failing severe output stops the run, so the outputs after it
  // are not closed, and its error is returned.
  EXPECT_EQ(*console_.closes, (std::vector<std::string>{"info", "error", "severe"}));
  EXPECT_FALSE(logger_.close());  // nothing installed any more
  logger_.info("after close");
  // The entry after close found nothing installed and installed the console again.
  EXPECT_EQ(console_installs_, 2);
}

TEST_F(LoggerTest, ContextLoggerAddsDurationTraceAndSpan) {
  context::Context ctx;
  context::SpanContext span;
  // Trace id bytes 1 to 16 print in hex as 0102...10, and a span id whose last byte is 0xab prints
  // as 00000000000000ab.
  for (int i = 0; i < 16; ++i) span.trace_id[i] = static_cast<std::uint8_t>(i + 1);
  span.span_id[7] = 0xab;
  ctx.set_span_context(span);

  ContextLogger(ctx, logger_)
      .with_duration(microseconds(612400))
      .infof("[HTTP] {} - {}", 200, "POST");
  int line = __LINE__ - 1;
  EXPECT_EQ(console_.info->lines().at(0),
            std::string(R"({"@timestamp":")") + kTimestamp + R"(","caller":")" + here(line) +
                R"(","content":"[HTTP] 200 - POST","duration":"612.4ms","level":"info",)"
                R"("span":"00000000000000ab","trace":"0102030405060708090a0b0c0d0e0f10"})"
                "\n");

  context::Context untraced;
  // Without a span context, no trace or span keys are added.
  ContextLogger(untraced, logger_).error("no span");
  line = __LINE__ - 1;
  EXPECT_EQ(console_.error->lines().at(0), std::string(R"({"@timestamp":")") + kTimestamp +
                                               R"(","caller":")" + here(line) +
                                               R"(","content":"no span","level":"error"})"
                                               "\n");
}

TEST_F(LoggerTest, StackEntriesPassTheThrottleAndReportDrops) {
  std::atomic<std::int64_t> now_ms{10};
  // The throttle has a 100 ms cool-down and reads a clock the test moves by hand, starting at 10
  // ms.
  logger_.install(console_.outputs(milliseconds(100), [&] { return milliseconds(now_ms.load()); }));
  logger_.stack("first");  // within the first cool-down after start: dropped
  now_ms = 150;
  logger_.stack("second");
  now_ms = 200;
  logger_.stack("third");  // 50 ms after the last pass: dropped
  now_ms = 251;
  logger_.stack("fourth");
  auto lines = console_.error->lines();
  // The lines are a drop report, "second", a drop report and "fourth". "third" at 200 ms is 50 ms
  // after the pass at 150 and is dropped; "fourth" at 251 is 101 ms after it and passes, preceded
  // by the report of that drop.
  ASSERT_EQ(lines.size(), 4u);
  for (int i : {0, 2}) {
    // The drop report names the throttle, not the code asking for the stack.
    EXPECT_NE(lines[i].find(R"("caller":"logging/stack_throttle.cpp:)"), std::string::npos);
    EXPECT_NE(lines[i].find(R"("content":"Discarded 1 error messages","level":"error"})"),
              std::string::npos);
  }
  EXPECT_EQ(
      lines[1].find(R"({"@timestamp":")" + std::string(kTimestamp) + R"(","content":"second\n)"),
      0u);
  // The stack names the calling test body.
  EXPECT_NE(lines[1].find("LoggerTest_StackEntriesPassTheThrottleAndReportDrops_Test::TestBody"),
            std::string::npos);
  EXPECT_NE(lines[1].find(R"(","level":"error"})"), std::string::npos);
  // The stack entry has no caller key.
  EXPECT_EQ(lines[1].find("caller"), std::string::npos);
  EXPECT_NE(lines[3].find(R"("content":"fourth\n)"), std::string::npos);
}

class ColouredLoggerTest : public LoggerTest {
 protected:
  ColouredLoggerTest() : LoggerTest(true) {}
};

TEST_F(ColouredLoggerTest, PlainLevelTextIsColouredJsonLevelIsNot) {
  logger_.stat("json first");
  // In JSON the level is not coloured, even with colour on.
  EXPECT_NE(console_.stat->lines().at(0).find(R"("level":"stat")"), std::string::npos);

  settings::LogSettings s;
  s.Encoding = "plain";
  s.Stat = true;
  ASSERT_FALSE(logger_.setup(s));
  logger_.stat("then plain");
  int line = __LINE__ - 1;
  // After the switch to plain, the level text is wrapped in colour escapes and the line ends with
  // its caller.
  EXPECT_EQ(console_.stat->lines().at(1),
            std::string(kTimestamp) +
                "\t\x1b[32;1m stat \x1b[0m\tthen plain\tcaller=" + here(line) + "\n");
}

TEST(SetupFailureReportTest, PrefixedTextThenFatalEntryWithoutCaller) {
  ::testing::internal::CaptureStderr();
  report_setup_failure("log path must be set");
  std::string err = ::testing::internal::GetCapturedStderr();
  // "2006/01/02 15:04:05 " then the error, an empty line and the stack.
  ASSERT_GT(err.size(), 20u);
  // Index 4 is the slash after a four-digit year. The 19-character date and time are followed by
  // 23 bytes: a space, the 20-byte message and two newlines.
  EXPECT_EQ(err.substr(4, 1), "/");
  EXPECT_EQ(err.substr(19, 23), " log path must be set\n\n");
  std::size_t fatal = err.find("{\"@timestamp\":\"");
  ASSERT_NE(fatal, std::string::npos);
  // The stack names the calling test body.
  EXPECT_NE(
      err.find("SetupFailureReportTest_PrefixedTextThenFatalEntryWithoutCaller_Test::TestBody"),
      std::string::npos);
  std::string entry = err.substr(fatal);
  EXPECT_NE(entry.find(R"(","content":"log path must be set\n\n)"), std::string::npos);
  // The fatal entry has no caller key, and its last 19 bytes are the closing level key, brace and
  // newline.
  EXPECT_EQ(entry.find("caller"), std::string::npos);
  EXPECT_EQ(entry.substr(entry.size() - 19), R"(","level":"fatal"})"
                                             "\n");
}

TEST(CallerTextTest, KeepsLastDirectoryAndFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/src/tolvaran/hosting/pipeline/stage.cpp", "pipeline/stage.cpp:7"},
      {"pipeline/stage.cpp", "pipeline/stage.cpp:7"},
      {"stage.cpp", "stage.cpp:7"},
      {"/stage.cpp", "/stage.cpp:7"},
  };
  // A path with several directories keeps only the last one, while a bare name and a name under
  // the root stay as given.
  for (const auto& [file, expected] : cases) EXPECT_EQ(caller_text(file, 7), expected);
}

}  // namespace
}  // namespace hosting::logging
