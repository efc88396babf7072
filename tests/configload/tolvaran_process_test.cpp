// The entry point as a process: its command line, the load-failure line on
// standard error and the exit statuses.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/configload/alias_bomb.h"
#include "tests/configload/file_fixture.h"

namespace {

const std::string kBinary = TOLVARAN_BINARY_DIR "/api/tolvaran";

struct Outcome {
  int status = -1;  // exit status, or -1 when killed
  std::string out;
  std::string err;
};

// Runs the binary with `args` in `cwd`, capturing both streams. A process
// that has not ended after `limit` is killed, so a hang fails the test
// instead of stalling the suite.
Outcome run(const std::vector<std::string>& args, const std::string& cwd,
            std::chrono::seconds limit = std::chrono::seconds(60)) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kBinary.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome outcome;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  auto deadline = std::chrono::steady_clock::now() + limit;
  int open_streams = 2;
  while (open_streams > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string usage() {
  return "Usage of " + kBinary +
         ":\n  -f string\n    \tthe config file (default \"etc/tolvaran.yaml\")\n";
}

// Standard error holds exactly one line: the local date and time, one
// blank, then a text that begins with `start` (the whole text when `whole`).
::testing::AssertionResult IsFailureLine(const std::string& err, const std::string& start,
                                         bool whole = false) {
  static const std::regex date(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  auto fail = [&] {
    return ::testing::AssertionFailure() << "standard error: " << err.substr(0, 400);
  };
  if (err.size() < 20 || !std::regex_match(err.substr(0, 20), date)) return fail();
  std::string text = err.substr(20);
  if (text.find('\n') != text.size() - 1) return fail();
  text.pop_back();
  if (whole ? text != start : !text.starts_with(start)) return fail();
  return ::testing::AssertionSuccess();
}

class TolvaranProcess : public FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    // Loads, but "::1:8888" cannot be listened on: the banner proves the load
    // and the process ends with status 2 instead of serving.
    write("good.yaml", "Name: svc\nHost: \"::1\"\nPort: 8888\n");
  }
};

TEST_F(TolvaranProcess, HelpPrintsTheUsageAndEndsWithZero) {
  for (const char* flag : {"-h", "--h", "-help", "--help", "-h=1"}) {
    SCOPED_TRACE(flag);
    // A missing file is never read: help ends the process first.
    Outcome o = run({"-f", "missing.yaml", flag}, dir_.string());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, usage());
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(TolvaranProcess, BadOptionsPrintTheMessageAndUsageAndEndWithTwo) {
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
    Outcome o = run(c.args, dir_.string());
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.message + "\n" + usage());
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(TolvaranProcess, AcceptsEveryOptionSpellingAndStopsAtTheFirstNonOption) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-f", "good.yaml"},
                                               {"-f=good.yaml"},
                                               {"--f", "good.yaml"},
                                               {"--f=good.yaml"},
                                               {"-f", "missing.yaml", "-f", "good.yaml"},
                                               {"-f", "good.yaml", "extra", "-x"},
                                               {"-f", "good.yaml", "--", "-x"},
                                               {"-f", "good.yaml", "-", "-x"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome o = run(args, dir_.string());
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "Starting server at ::1:8888...\n");
    EXPECT_THAT(o.err, ::testing::Not(::testing::HasSubstr("config file")));
  }
}

TEST_F(TolvaranProcess, LoadFailureWritesOneLineAndEndsWithOne) {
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
    Outcome o = run(c.args, dir_.string());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(IsFailureLine(o.err, c.line, true));
  }
}

// Whatever a file holds, the load ends in one failure line and status 1:
// never a crash, a hang or memory exhaustion.
TEST_F(TolvaranProcess, HostileFilesFailCleanly) {
  std::string junk;
  unsigned state = 12345;
  for (int i = 0; i < (1 << 20); ++i) {
    state = state * 1103515245u + 12345u;
    junk.push_back(static_cast<char>(state >> 16));
  }
  std::string dotted = "a";
  for (int i = 0; i < 200000; ++i) dotted += ".a";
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
           Case{"big.yaml", "Name: s\n#" + std::string(100 << 20, 'x'),
                "read big.yaml: file larger than 1048576 bytes"},
       }) {
    SCOPED_TRACE(c.file);
    write(c.file, c.content);
    Outcome o = run({"-f", c.file}, dir_.string());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(IsFailureLine(o.err, "error: config file " + c.file + ", " + c.error));
  }
}

}  // namespace
