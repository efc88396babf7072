/*
 * Checks how log settings in the file modes become a directory and a set of file outputs.
 * log_directory turns a mode, path and service name into a directory or an error.
 * build_file_outputs is run by Logger::setup through the maker below and opens one file per entry
 * kind in that directory. The tests write through the logger, close it and read the files back.
 * They also show that a failed open installs nothing, so entries fall back to the console.
 */
#include "hosting/logging/file_outputs.h"

#include <gtest/gtest.h>

#include "hosting/logging/logger.h"
#include "tests/hosting/logging/test_support.h"

namespace hosting::logging {
namespace {

using testing::list_dir;
using testing::MemoryOutputs;
using testing::read_file;
using testing::TempDir;

// Stat is turned on so that stat entries pass the filter and reach stat.log.
settings::LogSettings file_settings(std::string mode, std::string path, std::string service = {}) {
  settings::LogSettings s;
  s.Mode = std::move(mode);
  s.Path = std::move(path);
  s.ServiceName = std::move(service);
  s.Stat = true;
  return s;
}

// The outputs the service set-up makes for the file modes.
Logger::OutputsMaker file_outputs(const settings::LogSettings& s, Logger& logger) {
  // Building is deferred until setup calls the maker, and file_events ties the files' own reports
  // back to this logger.
  return [&s, &logger] { return build_file_outputs(s, file_events(logger)); };
}

TEST(LogDirectoryTest, ModesAndTheirErrors) {
  const std::string host = host_name();
  ASSERT_FALSE(host.empty());
  struct Case {
    settings::LogSettings s;
    std::string expected;  // directory, or the error text
  };
  // File mode cleans the path: doubled slashes, ".", ".." and a trailing slash go. Volume mode
  // joins path, service name and host name, so an empty path gives a relative "svc/<host>".
  const Case cases[] = {
      {file_settings("file", "logs"), "logs"},
      {file_settings("file", "/var//log/./app/"), "/var/log/app"},
      {file_settings("file", "a/b/../c"), "a/c"},
      {file_settings("file", ""), "log path must be set"},
      {file_settings("volume", "", "svc"), "svc/" + host},
      {file_settings("volume", "/data/", "svc"), "/data/svc/" + host},
      {file_settings("volume", "/data", ""), "log service name must be set"},
  };
  for (const Case& c : cases) {
    Result<std::string> dir = log_directory(c.s);
    // A Result holds either the directory or an error, so one comparison covers both kinds of
    // case.
    EXPECT_EQ(dir ? dir.value() : dir.error().text(), c.expected) << c.s.Mode << " " << c.s.Path;
  }
}

TEST(FileOutputsTest, VolumeModeCreatesTheFiveFilesAndRoutesEntries) {
  TempDir dir;
  MemoryOutputs console;
  Logger::Options o;
  o.colour = true;
  o.console = [&] { return console.outputs(); };
  Logger logger(o);
  settings::LogSettings s = file_settings("volume", dir.path() + "/nested", "svc");
  s.Encoding = "plain";
  // setup returns an empty Status on success.
  ASSERT_FALSE(logger.setup(s, file_outputs(s, logger)));

  logger.info("to access");
  logger.error("to error");
  logger.stat("to stat");
  logger.fatal("to severe");
  logger.stack("stack entries share error.log");  // cool-down 0: passes
  ASSERT_FALSE(logger.close());

  std::string logs = dir.path() + "/nested/svc/" + host_name();
  // slow.log is made at setup even though nothing is written to it.
  EXPECT_EQ(list_dir(logs), (std::vector<std::string>{"access.log", "error.log", "severe.log",
                                                      "slow.log", "stat.log"}));
  // Colour reaches plain lines in files when it was decided on at start.
  EXPECT_NE(read_file(logs + "/access.log").find("\t\x1b[34;1m info \x1b[0m\tto access\tcaller="),
            std::string::npos);
  std::string errors = read_file(logs + "/error.log");
  EXPECT_NE(errors.find("to error"), std::string::npos);
  EXPECT_NE(errors.find("stack entries share error.log\n"), std::string::npos);
  EXPECT_NE(read_file(logs + "/stat.log").find("to stat"), std::string::npos);
  EXPECT_NE(read_file(logs + "/severe.log").find("to severe"), std::string::npos);
  EXPECT_TRUE(read_file(logs + "/slow.log").empty());

  logger.info("after close");  // finds no outputs: goes to the console
  EXPECT_EQ(console.info->lines().size(), 1u);
}

TEST(FileOutputsTest, UnusableLogDirectoryFailsWithTheSystemError) {
  TempDir dir;
  // A regular file stands where the log directory should be, so opening a file inside it fails.
  std::ofstream(dir / "plain-file") << "x";
  MemoryOutputs console;
  Logger::Options o;
  o.console = [&] { return console.outputs(); };
  Logger logger(o);
  settings::LogSettings s = file_settings("file", dir / "plain-file");
  Status err = logger.setup(s, file_outputs(s, logger));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "open " + dir.path() + "/plain-file/access.log: Not a directory");
  logger.fatal("report");  // nothing was installed: the console takes it
  EXPECT_EQ(console.severe->lines().size(), 1u);
}

}  // namespace
}  // namespace hosting::logging
