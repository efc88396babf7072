// The entry point as a process: its command line, the failures before and
// during the start, what each writes, and the exit statuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/tolvaran_process.h"
#include "tests/hosting/configload/alias_bomb.h"

namespace tolvaran::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string usage() {
  return "Usage of " + kBinary +
         ":\n  -f string\n    \tthe config file (default \"etc/tolvaran.yaml\")\n";
}

const std::regex kDatePrefix(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

// Standard error holds exactly one line: the local date and time, one
// blank, then a text that begins with `start` (the whole text when `whole`).
::testing::AssertionResult IsFailureLine(const std::string& err, const std::string& start,
                                         bool whole = false) {
  auto fail = [&] {
    return ::testing::AssertionFailure() << "standard error: " << err.substr(0, 400);
  };
  if (err.size() < 20 || !std::regex_match(err.substr(0, 20), kDatePrefix)) return fail();
  std::string text = err.substr(20);
  if (text.find('\n') != text.size() - 1) return fail();
  text.pop_back();
  if (whole ? text != start : !text.starts_with(start)) return fail();
  return ::testing::AssertionSuccess();
}

class StartUp : public FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    // Loads, but "::1:8888" cannot be listened on: the banner proves the load
    // and the process ends with status 2 instead of serving.
    write("good.yaml", "Name: svc\nHost: \"::1\"\nPort: 8888\n");
  }
};

TEST_F(StartUp, HelpPrintsTheUsageAndEndsWithZero) {
  for (const char* flag : {"-h", "--h", "-help", "--help", "-h=1"}) {
    SCOPED_TRACE(flag);
    // A missing file is never read: help ends the process first.
    Outcome o = run({"-f", "missing.yaml", flag}, dir_);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, usage());
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(StartUp, BadOptionsPrintTheMessageAndUsageAndEndWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : {Case{{"-x"}, "flag provided but not defined: -x"},
                        Case{{"--config=a.yaml"}, "flag provided but not defined: -config"},
                        Case{{"-f"}, "flag needs an argument: -f"},
                        Case{{"-f", "good.yaml", "---f"}, "bad flag syntax: ---f"},
                        Case{{"-=x"}, "bad flag syntax: -=x"}}) {
    SCOPED_TRACE(c.message);
    Outcome o = run(c.args, dir_);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.message + "\n" + usage());
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(StartUp, AcceptsEveryOptionSpellingAndStopsAtTheFirstNonOption) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-f", "good.yaml"},
                                               {"-f=good.yaml"},
                                               {"--f", "good.yaml"},
                                               {"--f=good.yaml"},
                                               {"-f", "missing.yaml", "-f", "good.yaml"},
                                               {"-f", "good.yaml", "extra", "-x"},
                                               {"-f", "good.yaml", "--", "-x"},
                                               {"-f", "good.yaml", "-", "-x"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome o = run(args, dir_);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "Starting server at ::1:8888...\n");
    EXPECT_THAT(o.err, Not(HasSubstr("config file")));
  }
}

TEST_F(StartUp, LoadFailureWritesOneLineAndEndsWithOne) {
  write("noport.json", R"({"Name":"s"})");
  struct Case {
    std::vector<std::string> args;
    std::string line;  // after the date-and-time prefix
  };
  for (const Case& c :
       {Case{{"-f", "missing.yaml"},
             "error: config file missing.yaml, open missing.yaml: No such file or directory"},
        // The default path is relative to the working directory.
        Case{{},
             "error: config file etc/tolvaran.yaml, open etc/tolvaran.yaml: No such file or "
             "directory"},
        Case{{"-f", "noport.json"},
             R"(error: config file noport.json, field "Port" is not set)"}}) {
    SCOPED_TRACE(c.line);
    Outcome o = run(c.args, dir_);
    // No banner: the process ended before anything could listen.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(IsFailureLine(o.err, c.line, true));
  }
}

// Whatever a file holds, the load ends in one failure line and status 1:
// never a crash, a hang or memory exhaustion.
TEST_F(StartUp, HostileFilesFailCleanly) {
  std::string junk;
  unsigned state = 12345;
  for (int i = 0; i < (1 << 20); ++i) {
    state = state * 1103515245u + 12345u;
    junk.push_back(static_cast<char>(state >> 16));
  }
  std::string dotted = "a";
  for (int i = 0; i < 200000; ++i) dotted += ".a";
  // One byte over the 1 MiB cap.
  std::string big = "Name: s\n#";
  big.resize((1 << 20) + 1, 'x');
  struct Case {
    std::string file;
    std::string content;
    std::string error;  // how the error text begins
  };
  for (const Case& c : {
           Case{"junk.yaml", junk, "yaml-cpp: error at line "},
           Case{"junk.toml", junk, "Encountered invalid utf-8 sequence (at line 1, column 1)"},
           Case{"deep.yaml", std::string(100000, '[') + std::string(100000, ']'),
                "yaml-cpp: error at line 1, column 1: document nests too deeply"},
           Case{"deep.json", std::string(100000, '[') + std::string(100000, ']'), "string: `[[[["},
           Case{"deep.toml", "[" + dotted + "]\n", "toml: document nests deeper than 1000 levels"},
           Case{"bomb.yaml", alias_bomb(20), "document too large: "},
           Case{"dup.yaml", "Name: a\nPort: 1\nName: b\n",
                "yaml-cpp: error at line 3, column 1: duplicate mapping key \"Name\""},
           Case{"big.yaml", big, "read big.yaml: file larger than 1048576 bytes"},
       }) {
    SCOPED_TRACE(c.file);
    write(c.file, c.content);
    Outcome o = run({"-f", c.file}, dir_);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(IsFailureLine(o.err, "error: config file " + c.file + ", " + c.error));
  }
}

// A log directory that cannot be made fails the service set-up: the report
// goes to standard error twice, once with the date-and-time prefix and once
// as a "fatal" entry (without "caller"), before any banner.
TEST_F(StartUp, LogSetUpFailureIsReportedTwiceAndEndsWithOne) {
  write("blocker", "a regular file where the log directory should go");
  write("file-log.yaml",
        "Name: svc\nHost: 127.0.0.1\nPort: 0\nLog:\n  Mode: file\n  Path: blocker/logs\n");
  Outcome o = run({"-f", "file-log.yaml"}, dir_);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");

  std::vector<std::string> lines = complete_lines(o.err);
  ASSERT_GE(lines.size(), 3u) << o.err;
  ASSERT_GE(lines[0].size(), 20u) << o.err;
  EXPECT_TRUE(std::regex_match(lines[0].substr(0, 20), kDatePrefix)) << lines[0];
  std::string error = lines[0].substr(20);
  EXPECT_THAT(error, HasSubstr("blocker"));
  EXPECT_EQ(lines[1], "") << "the error text and the stack are parted by a blank line";

  static const std::regex fatal(R"re(\{"@timestamp":"[^"]+","content":"(.*)","level":"fatal"\})re");
  std::smatch m;
  auto entry = std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return std::regex_match(l, m, fatal); });
  ASSERT_NE(entry, lines.end()) << o.err;
  std::regex_match(*entry, m, fatal);
  EXPECT_TRUE(m[1].str().starts_with(error + "\\n\\n")) << *entry;
}

// A "MetricsUrl" that no HTTP collector can have (here one that would read a
// local file) fails the set-up the same way, before any banner or listener.
TEST_F(StartUp, AMetricsUrlOfAnotherSchemeFailsTheSetUpWithOne) {
  write("file-url.yaml", "Name: svc\nHost: 127.0.0.1\nPort: 0\nMetricsUrl: file:///etc/passwd\n");
  Outcome o = run({"-f", "file-url.yaml"}, dir_);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.out, "");
  ASSERT_GE(o.err.size(), 20u) << o.err;
  EXPECT_TRUE(std::regex_match(o.err.substr(0, 20), kDatePrefix)) << o.err;
  EXPECT_THAT(o.err.substr(20),
              ::testing::StartsWith("MetricsUrl: invalid collector URL \"file:///etc/passwd\"\n"));
  EXPECT_THAT(o.err, HasSubstr(R"("level":"fatal")"));
}

// A log file that is a FIFO (or anything but a regular file) is refused at
// once, as a file that cannot be opened: without a reader an open for
// writing would wait for one forever, before any banner or line.
TEST_F(StartUp, ALogFileThatIsNotARegularFileFailsTheSetUpAtOnce) {
  std::filesystem::create_directories(dir_ / "logs");
  ASSERT_EQ(::mkfifo((dir_ / "logs" / "access.log").c_str(), 0600), 0);
  write("fifo-log.yaml", "Name: svc\nHost: 127.0.0.1\nPort: 0\nLog:\n  Mode: file\n  Path: logs\n");
  Outcome o = run({"-f", "fifo-log.yaml"}, dir_, std::chrono::milliseconds(20000 * kSlowdown));
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.out, "");
  std::vector<std::string> lines = complete_lines(o.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], HasSubstr("open logs/access.log: not a regular file")) << o.err;
}

// Failures of the start itself come after the banner: an error entry with
// the error's text, then the uncaught-failure report naming it; status 2.
TEST_F(StartUp, StartFailuresFollowTheBannerAndEndWithTwo) {
  hosting::testing::HeldPort held;
  // Only the certificate is configured, so TLS is chosen and its key
  // cannot be loaded. The certificate itself is valid.
  write("cert.pem",
        "-----BEGIN CERTIFICATE-----\n"
        "MIIBgDCCASWgAwIBAgIUXrirN7/t7bpdcS9UX9CXn52oLUYwCgYIKoZIzj0EAwIw\n"
        "FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxNDE2NDg1NFoYDzIxMjYxMTIw\n"
        "MTY0ODU0WjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO\n"
        "PQMBBwNCAAQdcXYheCv5NH/pLm886NrZV6bavDv1IyLWLhdD1PA41k/mAEaI/RP2\n"
        "epodZPRUABs2PN/uSuFKYg2Bc+NFPqWAo1MwUTAdBgNVHQ4EFgQUpiYGioJTH3yM\n"
        "Z+7GMOHjjxYkZ9kwHwYDVR0jBBgwFoAUpiYGioJTH3yMZ+7GMOHjjxYkZ9kwDwYD\n"
        "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEAyjuiSowRCdzm+osJYhAG\n"
        "ZAmdZGFwVl+/+7c47lLG9dECIQD1NWs4WhRyVC1UO20wwDspUW7iVLKQe/+y5Eb9\n"
        "sT6Sew==\n"
        "-----END CERTIFICATE-----\n");
  std::string taken = std::to_string(held.port());
  struct Case {
    std::string name;
    std::string config;
    std::string banner;
    std::string in_error;  // a part of the error text that we can know
  };
  for (const Case& c : {
           Case{"port in use", "Host: 127.0.0.1\nPort: " + taken + "\n",
                "Starting server at 127.0.0.1:" + taken + "...\n", "127.0.0.1:" + taken},
           // Joined without brackets, the address cannot be listened on.
           Case{"IPv6 literal", "Host: \"::1\"\nPort: 8888\n", "Starting server at ::1:8888...\n",
                "::1:8888"},
           Case{"certificate without key", "Host: 127.0.0.1\nPort: 0\nCertFile: cert.pem\n",
                "Starting server at 127.0.0.1:0...\n", ""},
       }) {
    SCOPED_TRACE(c.name);
    write("start.yaml", "Name: svc\n" + c.config);
    Outcome o = run({"-f", "start.yaml"}, dir_);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, c.banner);

    std::vector<std::string> lines = complete_lines(o.err);
    ASSERT_GE(lines.size(), 2u) << o.err;
    static const std::regex entry(
        R"re(\{"@timestamp":"[^"]+","caller":"[^"]+","content":"(.+)","level":"error"\})re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, entry)) << o.err;
    std::string error = m[1];
    EXPECT_THAT(error, HasSubstr(c.in_error));
    std::string report = o.err.substr(lines[0].size() + 1);
    EXPECT_THAT(report, HasSubstr(error)) << "the report names the error";
  }
}

}  // namespace
}  // namespace tolvaran::e2e
