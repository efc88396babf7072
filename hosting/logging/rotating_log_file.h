#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hosting/common/result.h"
#include "hosting/logging/log_writer.h"
#include "hosting/logging/rotation_rule.h"

namespace hosting::logging {

class Logger;

// One log file with its rotation. Lines are handed to a queue of at most
// kQueueLines lines; one writer thread does every file operation, rotation
// included, and may write several queued lines in one system call while
// deciding rotation line by line. Backups are compressed (when asked) and
// outdated backups removed on an after-rotation thread, whose entries go
// through `logger`.
//
// Thread safety: write() from any number of threads; close() from any thread,
// acting once. The logger must outlive the file.
class RotatingLogFile final : public LogWriter {
 public:
  static constexpr std::size_t kQueueLines = 100;
  // The writer lets lines gather this long after the first one, or until
  // this many are queued, before it writes them.
  static constexpr std::chrono::microseconds kGatherTime{200};
  static constexpr std::size_t kWakeEarlyLines = kQueueLines / 2;
  // A queue slot holding more than this after its line is written is freed.
  static constexpr std::size_t kKeepSlotBytes = 16 * 1024;

  // Opens the file for appending, or creates it (and its directory) when it
  // does not exist, and starts the writer thread.
  static Result<std::shared_ptr<RotatingLogFile>> open(std::string file_name,
                                                       std::unique_ptr<RotationRule> rule,
                                                       bool compress, Logger& logger);
  ~RotatingLogFile() override;

  // Queues the line, waiting while the queue is full. After close the line
  // goes to standard error with the date-and-time prefix and the result is
  // the error "error: log file closed".
  Status write(std::string_view line) override;

  // Stops taking lines, lets the writer thread write what is queued, syncs
  // the file to stable storage and closes it. Later calls return success.
  Status close() override;

  const std::string& file_name() const { return file_name_; }

 private:
  RotatingLogFile(std::string file_name, std::unique_ptr<RotationRule> rule, bool compress,
                  Logger& logger, int fd, std::int64_t size);
  void run_writer();
  void write_lines(std::span<const std::string> lines);
  void flush_pending();
  Status rotate();
  std::string free_backup_name() const;
  void start_after_rotation(std::string backup);
  void run_after_rotation();
  void after_rotation(const std::string& backup);
  void compress_backup(const std::string& backup);
  void remove_outdated();

  const std::string file_name_;
  const std::unique_ptr<RotationRule> rule_;
  const bool compress_;
  Logger& logger_;

  // Writer thread only (and open(), before the thread starts).
  int fd_;
  std::int64_t size_;
  std::string backup_name_;
  std::string pending_;

  std::mutex queue_lock_;
  std::condition_variable queued_;
  std::condition_variable room_;
  // The first queued_lines_ slots hold lines; the rest are spare strings.
  std::vector<std::string> queue_;
  std::size_t queued_lines_ = 0;
  bool closed_ = false;
  std::thread writer_;

  std::mutex close_lock_;
  bool close_done_ = false;

  std::mutex after_lock_;
  std::condition_variable after_signal_;
  std::deque<std::string> after_jobs_;
  bool after_stop_ = false;
  std::thread after_thread_;
};

}  // namespace hosting::logging
