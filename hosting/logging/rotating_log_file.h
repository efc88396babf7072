#pragma once

#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/common/bounded_worker.h"
#include "hosting/common/result.h"
#include "hosting/logging/file_event.h"
#include "hosting/logging/log_writer.h"
#include "hosting/logging/rotation_rule.h"

namespace hosting::logging {

// One log file with its rotation. Lines are handed to a queue of at most
// kQueueLines lines; one writer thread does every file operation, rotation
// included, and may write several queued lines in one system call while
// deciding rotation line by line. Backups are compressed (when asked) and
// outdated backups removed on an after-rotation thread, whose entries go
// to `events`.
//
// Thread safety: write() from any number of threads; close() from any thread,
// acting once. `events` is called from the after-rotation thread; what it
// uses must outlive the file.
class RotatingLogFile final : public LogWriter {
 public:
  static constexpr std::size_t kQueueLines = 100;
  // The writer lets lines gather this long after the first one, or until
  // this many are queued, before it writes them.
  static constexpr std::chrono::microseconds kGatherTime{200};
  static constexpr std::size_t kWakeEarlyLines = kQueueLines / 2;
  // A queue slot holding more than this after its line is written is freed.
  static constexpr std::size_t kKeepSlotBytes = 16 * 1024;
  // A backup is compressed under its name plus this, and renamed to its
  // ".gz" name only when complete: a compression cut short (kill -9, power
  // loss) leaves no truncated ".gz" that would pass for a backup.
  static constexpr std::string_view kCompressingSuffix = ".gz.tmp";

  // Opens the file for appending, or creates it (and its directory) when it
  // does not exist, and starts the writer thread. What an interrupted
  // compression of one of its backups left behind is cleared up: the partial
  // file is removed and, when compressing, every backup still plain (one
  // being compressed is removed only after its ".gz" is complete; one still
  // waiting was not begun) is compressed.
  static Result<std::shared_ptr<RotatingLogFile>> open(std::string file_name,
                                                       std::unique_ptr<RotationRule> rule,
                                                       bool compress, FileEventSink events);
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
  // Rotations waiting for their backup to be compressed and old backups
  // removed; the writer waits for room beyond this many.
  static constexpr std::size_t kAfterRotationJobs = 1024;

  RotatingLogFile(std::string file_name, std::unique_ptr<RotationRule> rule, bool compress,
                  FileEventSink events, int fd, std::int64_t size);
  void write_batch(std::span<std::string> lines);
  void write_lines(std::span<const std::string> lines);
  void flush_pending();
  Status rotate();
  std::string free_backup_name() const;
  void start_after_rotation(std::string backup);
  void resume_interrupted_compressions();
  void after_rotation(const std::string& backup);
  void compress_backup(const std::string& backup);
  void remove_outdated();
  void report(FileEvent kind, std::string_view text,
              std::source_location where = std::source_location::current()) const;

  const std::string file_name_;
  const std::unique_ptr<RotationRule> rule_;
  const bool compress_;
  const FileEventSink events_;

  // Writer thread only (and open(), before the thread starts; close(), after
  // it ended).
  int fd_;
  std::int64_t size_;
  std::string backup_name_;
  std::vector<iovec> pending_;  // parts of the lines being written
  // Made at the first rotation; drained when the file is destroyed.
  std::unique_ptr<BoundedWorker<std::string>> after_rotation_;

  std::unique_ptr<BoundedWorker<std::string>> writer_;

  std::mutex close_lock_;
  bool close_done_ = false;
};

}  // namespace hosting::logging
