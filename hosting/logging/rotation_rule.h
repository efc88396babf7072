#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "hosting/common/result.h"
#include "hosting/logging/time_layout.h"

namespace hosting::logging {

// When a log file is rotated, what its backups are called, and which backups
// are old enough to go.
//
// Thread safety: should_rotate(), mark_rotated() and backup_name() are called
// only by the file's writer thread; outdated_backups() and
// alternative_backup_name() read only what the constructor set and may run
// on the after-rotation thread at the same time.
class RotationRule {
 public:
  virtual ~RotationRule() = default;

  // The name the current file will get at its next rotation, from the time of
  // this call (the time the current file is opened).
  virtual std::string backup_name() = 0;
  // The n-th (n >= 1) stand-in for a backup name that is already taken; it
  // sorts after the name it stands in for and matches the same search.
  virtual std::string alternative_backup_name(const std::string& taken, int n) const = 0;
  // Whether the file must be rotated before a line takes it to `size` bytes.
  virtual bool should_rotate(std::int64_t size) = 0;
  virtual void mark_rotated() = 0;
  // Full names of the backups due for removal; an error when the log
  // directory cannot be searched.
  virtual Result<std::vector<std::string>> outdated_backups() const = 0;
  // Full names of files that are this file's backup names followed by
  // `suffix` (".gz.tmp"), in ascending byte order.
  virtual Result<std::vector<std::string>> backups_ending_with(const std::string& suffix) const = 0;
};

struct RotationSettings {
  std::string file_name;  // the log file, directory included
  std::int64_t keep_days = 0;
  bool compress = false;
  WallClock clock = &std::chrono::system_clock::now;
};

// Rotates at the first line written on a later local date than the recorded
// one. Backups: "<file>-2023-08-17", the date the current file was opened.
class DailyRotation final : public RotationRule {
 public:
  explicit DailyRotation(RotationSettings settings);
  std::string backup_name() override;
  std::string alternative_backup_name(const std::string& taken, int n) const override;
  bool should_rotate(std::int64_t size) override;
  void mark_rotated() override;
  Result<std::vector<std::string>> outdated_backups() const override;
  Result<std::vector<std::string>> backups_ending_with(const std::string& suffix) const override;

 private:
  std::string today() const;
  RotationSettings settings_;
  std::string recorded_date_;
};

// Rotates when a line would take the file beyond the limit (a limit of 0
// never rotates). Backups: "<dir>/<stem>-2023-08-17T20:36:10+08:00<ext>",
// the time the current file was opened.
class SizeRotation final : public RotationRule {
 public:
  SizeRotation(RotationSettings settings, std::int64_t max_bytes, std::int64_t max_backups);
  std::string backup_name() override;
  std::string alternative_backup_name(const std::string& taken, int n) const override;
  bool should_rotate(std::int64_t size) override;
  void mark_rotated() override {}
  Result<std::vector<std::string>> outdated_backups() const override;
  Result<std::vector<std::string>> backups_ending_with(const std::string& suffix) const override;

 private:
  RotationSettings settings_;
  std::int64_t max_bytes_;
  std::int64_t max_backups_;
  std::string directory_;
  std::string stem_;
  std::string extension_;
};

// Names in `directory` that start with `prefix` and end with `suffix` (not
// overlapping), as full paths in ascending byte order. The parts are matched
// literally, so names holding "*", "?" or "[" select nothing else.
Result<std::vector<std::string>> find_backups(const std::string& directory,
                                              const std::string& prefix, const std::string& suffix);

}  // namespace hosting::logging
