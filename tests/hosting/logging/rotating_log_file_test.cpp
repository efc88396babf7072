#include "hosting/logging/rotating_log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "hosting/logging/file_outputs.h"
#include "hosting/logging/logger.h"
#include "tests/hosting/logging/test_support.h"

namespace hosting::logging {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::list_dir;
using testing::MemoryOutputs;
using testing::read_file;
using testing::ScopedTimeZone;
using testing::TempDir;

constexpr std::int64_t kMiB = 1048576;

system_clock::time_point utc(int day, int hour, int minute) {
  // 2023-08-01T00:00:00Z plus the day (1-based) and time.
  return system_clock::time_point(seconds(1690848000)) + hours(24 * (day - 1) + hour) +
         minutes(minute);
}

class RotatingLogFileTest : public ::testing::Test {
 protected:
  RotatingLogFileTest() {
    Logger::Options o;
    o.console = [this] { return entries_.outputs(); };
    logger_ = std::make_unique<Logger>(o);
  }

  RotationSettings rotation(const std::string& name, std::int64_t keep_days = 0,
                            bool compress = false) {
    RotationSettings s;
    s.file_name = dir_ / name;
    s.keep_days = keep_days;
    s.compress = compress;
    s.clock = [this] { return system_clock::time_point(nanoseconds(now_.load())); };
    return s;
  }

  void set_now(system_clock::time_point t) {
    now_ = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  }

  std::shared_ptr<RotatingLogFile> open(std::unique_ptr<RotationRule> rule, bool compress = false) {
    std::string name = dir_ / "access.log";
    auto file = RotatingLogFile::open(name, std::move(rule), compress, file_events(*logger_));
    EXPECT_TRUE(file.ok());
    return file.ok() ? file.value() : nullptr;
  }

  // The writer thread applies rotation rules when it takes a line, so a test
  // that moves the clock waits until the file holds what was handed over.
  void wait_for_size(const std::string& path, std::int64_t size) {
    for (int i = 0; i < 5000; ++i) {
      struct stat st;
      if (::stat(path.c_str(), &st) == 0 && st.st_size == size) return;
      std::this_thread::sleep_for(1ms);
    }
    FAIL() << path << " never reached " << size << " bytes";
  }

  void touch(const std::string& name, const std::string& content = "old\n") {
    std::ofstream(dir_ / name) << content;
  }

  ScopedTimeZone tz_{"UTC0"};
  TempDir dir_;
  MemoryOutputs entries_;
  std::unique_ptr<Logger> logger_;
  std::atomic<std::int64_t> now_{
      duration_cast<nanoseconds>(testing::moment().time_since_epoch()).count()};
};

TEST_F(RotatingLogFileTest, SizeRotationAtOneMebibyteWithCollisionFreeBackupNames) {
  {
    auto file = open(std::make_unique<SizeRotation>(rotation("access.log"), 1 * kMiB, 0));
    const std::string a(1048000, 'a'), b(575, 'b'), d(kMiB + 1, 'd');
    ASSERT_FALSE(file->write(a));
    ASSERT_FALSE(file->write(b + "\n"));  // exactly 1048576 bytes: no rotation yet
    ASSERT_FALSE(file->write("c"));       // would go beyond: rotates first
    ASSERT_FALSE(file->write(d));         // longer than the limit: rotates, then alone
    ASSERT_FALSE(file->write("e"));       // rotates again
    ASSERT_FALSE(file->close());
  }
  // All rotations fall into the same second: later backups get a counter
  // that sorts after the first name.
  EXPECT_EQ(list_dir(dir_.path()),
            (std::vector<std::string>{"access-2023-08-17T12:36:10Z.log",
                                      "access-2023-08-17T12:36:10Z_001.log",
                                      "access-2023-08-17T12:36:10Z_002.log", "access.log"}));
  EXPECT_EQ(read_file(dir_ / "access-2023-08-17T12:36:10Z.log").size(),
            static_cast<std::size_t>(kMiB));
  EXPECT_EQ(read_file(dir_ / "access-2023-08-17T12:36:10Z_001.log"), "c");
  EXPECT_EQ(read_file(dir_ / "access-2023-08-17T12:36:10Z_002.log").size(),
            static_cast<std::size_t>(kMiB + 1));
  EXPECT_EQ(read_file(dir_ / "access.log"), "e");
}

TEST_F(RotatingLogFileTest, SizeZeroNeverRotatesAndExistingFileIsAppended) {
  touch("access.log", "before\n");
  {
    auto file = open(std::make_unique<SizeRotation>(rotation("access.log"), 0, 0));
    for (int i = 0; i < 300; ++i) ASSERT_FALSE(file->write("line\n"));
    ASSERT_FALSE(file->close());
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"access.log"});
  std::string content = read_file(dir_ / "access.log");
  EXPECT_EQ(content.rfind("before\n", 0), 0u);
  EXPECT_EQ(content.size(), 7u + 300 * 5);
}

TEST_F(RotatingLogFileTest, DailyRotationAtFirstLineOfANewDateNamesTheOpeningDate) {
  set_now(utc(15, 23, 59));
  const std::string current = dir_ / "access.log";
  {
    auto file = open(std::make_unique<DailyRotation>(rotation("access.log")));
    ASSERT_FALSE(file->write("on the 15th\n"));
    wait_for_size(current, 12);
    set_now(utc(16, 0, 5));
    ASSERT_FALSE(file->write("on the 16th\n"));
    // Both files hold 12 bytes once the line is in: the backup's appearance
    // shows the rotation has been made.
    wait_for_size(dir_ / "access.log-2023-08-15", 12);
    ASSERT_FALSE(file->write("still the 16th\n"));
    ASSERT_FALSE(file->close());
  }
  EXPECT_EQ(read_file(dir_ / "access.log-2023-08-15"), "on the 15th\n");
  EXPECT_EQ(read_file(current), "on the 16th\nstill the 16th\n");
}

TEST_F(RotatingLogFileTest, KeepDaysRemovesDailyBackupsBeforeTheBoundaryDate) {
  touch("access.log-2023-08-09");
  touch("access.log-2023-08-10");
  touch("access.logger-2023-01-01");  // another file's name: never a candidate
  set_now(utc(16, 9, 0));
  {
    auto file = open(std::make_unique<DailyRotation>(rotation("access.log", 7)));
    ASSERT_FALSE(file->write("16th\n"));
    wait_for_size(dir_ / "access.log", 5);
    set_now(utc(17, 10, 0));
    ASSERT_FALSE(file->write("17th\n"));
    ASSERT_FALSE(file->close());
  }  // the destructor waits for the after-rotation work
  EXPECT_EQ(list_dir(dir_.path()),
            (std::vector<std::string>{"access.log", "access.log-2023-08-10",
                                      "access.log-2023-08-16", "access.logger-2023-01-01"}));
}

TEST_F(RotatingLogFileTest, CompressedBackupIsValidGzipAndOnlyGzBackupsAge) {
  touch("access.log-2023-08-02.gz");  // outdated
  set_now(utc(16, 9, 0));
  {
    auto file = open(std::make_unique<DailyRotation>(rotation("access.log", 7, true)), true);
    // Left uncompressed by a compression that failed in this run: kept. (One
    // found at start would be compressed then.)
    touch("access.log-2023-08-01");
    ASSERT_FALSE(file->write("first day line\n"));
    wait_for_size(dir_ / "access.log", 15);
    set_now(utc(17, 10, 0));
    ASSERT_FALSE(file->write("second day line\n"));
    ASSERT_FALSE(file->close());
  }
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"access.log", "access.log-2023-08-01",
                                                             "access.log-2023-08-16.gz"}));
  std::string gz = dir_ / "access.log-2023-08-16.gz";
  EXPECT_EQ(std::system(("gzip -t '" + gz + "'").c_str()), 0);
  EXPECT_EQ(std::system(("gzip -dc '" + gz + "' | grep -qx 'first day line'").c_str()), 0);

  auto infos = entries_.info->lines();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_NE(infos[0].find("\"content\":\"compressing log file: " + dir_.path() +
                          "/access.log-2023-08-16\""),
            std::string::npos);
  EXPECT_NE(infos[1].find("compressed log file: " + dir_.path() + "/access.log-2023-08-16, took "),
            std::string::npos);
  EXPECT_TRUE(entries_.error->lines().empty());
}

// A run that ends by kill -9 while a backup waits for its compression, or
// in the middle of it, leaves the backup plain, perhaps with a partial file
// under the temporary name (never a truncated ".gz") or with its finished
// ".gz" when the plain copy was about to be removed. The next start removes
// the partial file and compresses the backup. Leftovers of other files and
// finished ".gz" backups are not touched.
TEST_F(RotatingLogFileTest, NextStartFinishesACompressionCutShort) {
  struct Case {
    const char* label;
    bool daily;
    std::string backup;
    std::string left;  // beside the backup: "" or the suffix of what the cut left
  };
  const Case cases[] = {
      {"daily, cut while compressing", true, "access.log-2023-08-15", ".gz.tmp"},
      {"size, cut while compressing", false, "access-2023-08-15T09:00:00Z.log", ".gz.tmp"},
      {"daily, cut before it began", true, "access.log-2023-08-15_001", ""},
      {"size, cut before it began", false, "access-2023-08-15T09:00:00Z_001.log", ""},
      {"daily, cut before the plain copy went", true, "access.log-2023-08-15", ".gz"},
      {"size, cut before the plain copy went", false, "access-2023-08-15T09:00:00Z.log", ".gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& name : list_dir(dir_.path())) std::filesystem::remove(dir_ / name);
    touch(c.backup, "backed-up line\n");
    if (!c.left.empty()) touch(c.backup + c.left, "\x1f\x8b cut");
    touch("error.log-2023-08-15.gz.tmp", "another file's");
    touch("error.log-2023-08-15", "another file's");
    touch("access.log-2023-08-14.gz", "finished");
    set_now(utc(16, 9, 0));
    std::unique_ptr<RotationRule> rule;
    if (c.daily) {
      rule = std::make_unique<DailyRotation>(rotation("access.log", 0, true));
    } else {
      rule = std::make_unique<SizeRotation>(rotation("access.log", 0, true), kMiB, 0);
    }
    auto file = open(std::move(rule), true);
    ASSERT_TRUE(file);
    file.reset();  // drains the compression handed over at start

    auto names = list_dir(dir_.path());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{"access.log", "access.log-2023-08-14.gz", c.backup + ".gz",
                                      "error.log-2023-08-15", "error.log-2023-08-15.gz.tmp"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    std::string gz = dir_ / (c.backup + ".gz");
    EXPECT_EQ(std::system(("gzip -dc '" + gz + "' | grep -qx 'backed-up line'").c_str()), 0);
    EXPECT_TRUE(entries_.error->lines().empty());
  }
}

// Without compression a plain backup is what a backup is: left alone.
TEST_F(RotatingLogFileTest, WithoutCompressionPlainBackupsStayPlainAtStart) {
  touch("access.log-2023-08-15", "backed-up line\n");
  touch("access.log-2023-08-15.gz.tmp", "\x1f\x8b cut");
  set_now(utc(16, 9, 0));
  open(std::make_unique<DailyRotation>(rotation("access.log")), false).reset();
  EXPECT_EQ(list_dir(dir_.path()),
            (std::vector<std::string>{"access.log", "access.log-2023-08-15"}));
}

// Opening waits for nothing: a FIFO (which would wait for a reader) or a
// directory in the file's place is refused with the open's error.
TEST_F(RotatingLogFileTest, OnlyARegularFileIsOpened) {
  const std::string fifo = dir_ / "access.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "error.log");
  struct Case {
    std::string name;
    std::string error;
  };
  for (const Case& c :
       {Case{"access.log", "not a regular file"}, Case{"error.log", "Is a directory"}}) {
    const std::string name = dir_ / c.name;
    auto file = RotatingLogFile::open(name, std::make_unique<DailyRotation>(rotation(c.name)),
                                      false, file_events(*logger_));
    ASSERT_FALSE(file.ok()) << c.name;
    EXPECT_EQ(file.error().text(), "open " + name + ": " + c.error);
  }
}

TEST_F(RotatingLogFileTest, MaxBackupsAndKeepDaysUnderSizeRotation) {
  for (const char* day : {"10", "11", "12", "13"}) {
    touch(std::string("access-2023-08-") + day + "T00:00:00Z.log");
  }
  touch("access-other.txt");
  {
    // keep 3, then of those remove what is older than 5 days before now
    // (2023-08-12T12:36:10Z): the 12th at midnight goes, the 13th stays.
    auto file = open(std::make_unique<SizeRotation>(rotation("access.log", 5), 10, 3));
    ASSERT_FALSE(file->write("0123456789"));
    ASSERT_FALSE(file->write("x"));
    ASSERT_FALSE(file->close());
  }
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"access-2023-08-13T00:00:00Z.log",
                                                             "access-2023-08-17T12:36:10Z.log",
                                                             "access-other.txt", "access.log"}));
}

TEST_F(RotatingLogFileTest, KeepDaysBeyondTheClockRangeKeepsEveryBackup) {
  touch("access.log-2000-01-01");
  touch("access-2000-01-01T00:00:00Z.log");
  // Plain arithmetic would wrap these around to a boundary in the future.
  for (std::int64_t keep_days : {std::int64_t{365000}, std::int64_t{999999}, INT64_MAX}) {
    DailyRotation daily(rotation("access.log", keep_days));
    SizeRotation size(rotation("access.log", keep_days), kMiB, 0);
    ASSERT_TRUE(daily.outdated_backups().ok());
    ASSERT_TRUE(size.outdated_backups().ok());
    EXPECT_TRUE(daily.outdated_backups().value().empty()) << keep_days;
    EXPECT_TRUE(size.outdated_backups().value().empty()) << keep_days;
  }
  // The boundary itself still applies within the range.
  DailyRotation daily(rotation("access.log", 365 * 20));
  EXPECT_EQ(daily.outdated_backups().value(),
            std::vector<std::string>{dir_ / "access.log-2000-01-01"});
}

// A size rule whose backups go to a directory the test creates later, so
// the rename of a rotation fails until then; it counts the rule's questions.
class BackupsElsewhere final : public RotationRule {
 public:
  BackupsElsewhere(RotationSettings settings, std::string backup_dir)
      : size_(std::move(settings), 10, 0), backup_dir_(std::move(backup_dir)) {}
  std::string backup_name() override { return backup_dir_ + "/backup-" + std::to_string(++n_); }
  std::string alternative_backup_name(const std::string& taken, int n) const override {
    return size_.alternative_backup_name(taken, n);
  }
  bool should_rotate(std::int64_t size) override {
    ++asked;
    return size_.should_rotate(size);
  }
  void mark_rotated() override {}
  Result<std::vector<std::string>> outdated_backups() const override {
    return std::vector<std::string>{};
  }
  Result<std::vector<std::string>> backups_ending_with(const std::string&) const override {
    return std::vector<std::string>{};
  }
  std::atomic<int> asked{0};

 private:
  SizeRotation size_;
  std::string backup_dir_;
  int n_ = 0;
};

TEST_F(RotatingLogFileTest, FailedRotationIsRetriedByEveryLaterLineUnderTheSizeRule) {
  const std::string backups = dir_ / "backups";
  auto owned = std::make_unique<BackupsElsewhere>(rotation("access.log"), backups);
  BackupsElsewhere& rule = *owned;
  auto file = open(std::move(owned));
  ::testing::internal::CaptureStderr();
  // Longer than the limit: the empty file is rotated, the rename fails, the
  // line is dropped and the size stays 0.
  EXPECT_FALSE(file->write("0123456789ab\n"));
  EXPECT_FALSE(file->write("probe\n"));
  // The probe is being taken, so the failed rotation is over.
  for (int i = 0; i < 5000 && rule.asked < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rule.asked.load(), 2);
  std::filesystem::create_directory(backups);
  // Within the limit by size, but there is no file: it rotates again.
  EXPECT_FALSE(file->write("small\n"));
  EXPECT_FALSE(file->close());
  std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(errors.find(" rename " + dir_.path() + "/access.log " + backups + "/backup-1: "),
            std::string::npos)
      << errors;
  EXPECT_EQ(read_file(dir_ / "access.log"), "small\n");
  // The probe's own retry may already have found the directory (a slow
  // build): then the probe went into a fresh file, which "small" outgrew.
  const auto names = list_dir(backups);
  if (names.size() == 2) {
    EXPECT_EQ(names, (std::vector<std::string>{"backup-1", "backup-2"}));
    EXPECT_EQ(read_file(backups + "/backup-2"), "probe\n");
  } else {
    EXPECT_EQ(names, std::vector<std::string>{"backup-1"});
  }
}

TEST_F(RotatingLogFileTest, PatternCharactersInTheDirectoryMatchOnlyThemselves) {
  TempDir base;
  std::filesystem::create_directory(base / "logs*");
  std::filesystem::create_directory(base / "logs-elsewhere");
  std::ofstream(base / "logs-elsewhere/access.log-2000-01-01") << "keep me\n";
  std::ofstream(base / "logs*/access.log-2000-01-01") << "outdated\n";
  set_now(utc(16, 9, 0));
  {
    RotationSettings rs = rotation("unused", 1);
    rs.file_name = base / "logs*/access.log";
    auto file = RotatingLogFile::open(rs.file_name, std::make_unique<DailyRotation>(rs), false,
                                      file_events(*logger_));
    ASSERT_TRUE(file.ok());
    ASSERT_FALSE(file.value()->write("a\n"));
    wait_for_size(rs.file_name, 2);
    set_now(utc(17, 9, 0));
    ASSERT_FALSE(file.value()->write("b\n"));
    ASSERT_FALSE(file.value()->close());
  }
  EXPECT_EQ(list_dir(base / "logs*"),
            (std::vector<std::string>{"access.log", "access.log-2023-08-16"}));
  EXPECT_EQ(list_dir(base / "logs-elsewhere"), std::vector<std::string>{"access.log-2000-01-01"});
}

TEST_F(RotatingLogFileTest, ConcurrentWritersLoseNoLineAndLinesAfterCloseGoToStderr) {
  auto file = open(std::make_unique<DailyRotation>(rotation("access.log")));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        ASSERT_FALSE(
            file->write("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n"));
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_FALSE(file->close());  // queued lines are written before the file closes

  std::string content = read_file(dir_ / "access.log");
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 8 * 500);
  for (int t = 0; t < 8; ++t) {
    EXPECT_NE(content.find("thread " + std::to_string(t) + " line 499\n"), std::string::npos);
  }

  ::testing::internal::CaptureStderr();
  Status err = file->write("too late\n");
  std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "error: log file closed");
  ASSERT_EQ(stderr_text.size(), 20u + 9u);
  EXPECT_EQ(stderr_text.substr(4, 1), "/");
  EXPECT_EQ(stderr_text.substr(19), " too late\n");
  EXPECT_FALSE(file->close());  // acts once
}

// What an after-rotation task reported as errors, as the entries' contents.
std::vector<std::string> error_contents(const MemoryOutputs& entries) {
  std::vector<std::string> out;
  for (const std::string& line : entries.error->lines()) {
    const std::string key = "\"content\":\"";
    std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    at += key.size();
    out.push_back(line.substr(at, line.find('"', at) - at));
  }
  return out;
}

// A daily rule for the real file whose search for outdated backups looks in
// a directory that does not exist, so the search itself fails.
class SearchFails final : public RotationRule {
 public:
  SearchFails(RotationSettings settings, RotationSettings missing)
      : daily_(std::move(settings)), missing_(std::move(missing)) {}
  std::string backup_name() override { return daily_.backup_name(); }
  std::string alternative_backup_name(const std::string& taken, int n) const override {
    return daily_.alternative_backup_name(taken, n);
  }
  bool should_rotate(std::int64_t size) override { return daily_.should_rotate(size); }
  void mark_rotated() override { daily_.mark_rotated(); }
  Result<std::vector<std::string>> outdated_backups() const override {
    return missing_.outdated_backups();
  }
  Result<std::vector<std::string>> backups_ending_with(const std::string& suffix) const override {
    return daily_.backups_ending_with(suffix);
  }

 private:
  DailyRotation daily_;
  DailyRotation missing_;
};

// The after-rotation task's failures are error entries and stop nothing:
// a compression that cannot write its output leaves the backup as it was,
// an outdated backup that cannot be removed does not keep the next one, and
// a search that fails removes nothing.
TEST_F(RotatingLogFileTest, AfterRotationFailuresAreReportedAndLeaveTheBackups) {
  struct Case {
    const char* label;
    bool compress;
    std::string expected_error;  // the entry's content begins so
  };
  const Case cases[] = {
      {"compression cannot write", true, "compress error: "},
      {"an outdated backup cannot be removed", false,
       "failed to remove outdated file: " + dir_.path() + "/access.log-2023-08-01"},
      {"the search fails", false, "failed to delete outdated log files, error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& name : list_dir(dir_.path())) std::filesystem::remove_all(dir_ / name);
    logger_.reset();
    entries_ = MemoryOutputs();
    Logger::Options o;
    o.console = [this] { return entries_.outputs(); };
    logger_ = std::make_unique<Logger>(o);
    // A directory that is not empty cannot be removed, nor written as a
    // file, not even by root.
    auto make_outdated = [this] {
      std::filesystem::create_directories(dir_ / "access.log-2023-08-01/inside");
      touch("access.log-2023-08-02");  // outdated as well, and removable
    };
    // With compression on, a start compresses the plain backups it finds:
    // these are made after it, so that only the after-rotation work meets them.
    if (!c.compress) make_outdated();
    set_now(utc(16, 9, 0));
    std::unique_ptr<RotationRule> rule;
    if (std::string(c.label) == "the search fails") {
      rule = std::make_unique<SearchFails>(rotation("access.log", 7),
                                           rotation("no-such-dir/access.log", 7));
    } else {
      rule = std::make_unique<DailyRotation>(rotation("access.log", 7, c.compress));
    }
    auto file = open(std::move(rule), c.compress);
    ASSERT_TRUE(file);
    ASSERT_FALSE(file->write("16th\n"));
    wait_for_size(dir_ / "access.log", 5);
    // Made after the start, so that only the compression meets it.
    if (c.compress) {
      make_outdated();
      std::filesystem::create_directories(dir_ / "access.log-2023-08-16.gz.tmp/x");
    }
    set_now(utc(17, 10, 0));
    ASSERT_FALSE(file->write("17th\n"));
    ASSERT_FALSE(file->close());
    file.reset();  // waits for the after-rotation work

    auto errors = error_contents(entries_);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind(c.expected_error, 0), 0u) << errors[0];
    EXPECT_EQ(read_file(dir_ / "access.log-2023-08-16"), "16th\n");
    EXPECT_EQ(read_file(dir_ / "access.log"), "17th\n");
    auto names = list_dir(dir_.path());
    EXPECT_TRUE(std::count(names.begin(), names.end(), "access.log-2023-08-01"));
    if (c.compress) {
      // Only ".gz" backups are candidates: the others all stay.
      EXPECT_TRUE(std::count(names.begin(), names.end(), "access.log-2023-08-02"));
      EXPECT_FALSE(std::count(names.begin(), names.end(), "access.log-2023-08-16.gz"));
    } else if (std::string(c.label) == "the search fails") {
      EXPECT_TRUE(std::count(names.begin(), names.end(), "access.log-2023-08-02"));
    } else {
      EXPECT_FALSE(std::count(names.begin(), names.end(), "access.log-2023-08-02"));
    }
  }
}

// Size backups carry the local time with its offset; the other tests run in
// UTC, where the offset is written "Z".
TEST_F(RotatingLogFileTest, SizeBackupNamesCarryTheLocalOffset) {
  struct Case {
    const char* tz;
    std::string backup;
  };
  const Case cases[] = {
      {"XYZ-8", "access-2023-08-17T20:36:10+08:00.log"},
      {"ABC+3:30", "access-2023-08-17T09:06:10-03:30.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    for (const auto& name : list_dir(dir_.path())) std::filesystem::remove_all(dir_ / name);
    ScopedTimeZone zone(c.tz);
    {
      auto file = open(std::make_unique<SizeRotation>(rotation("access.log"), 10, 0));
      ASSERT_FALSE(file->write("0123456789"));
      ASSERT_FALSE(file->write("x"));
      ASSERT_FALSE(file->close());
    }
    EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{c.backup, "access.log"}));
    EXPECT_EQ(read_file(dir_ / c.backup), "0123456789");
  }
}

}  // namespace
}  // namespace hosting::logging
