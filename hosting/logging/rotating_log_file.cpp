#include "hosting/logging/rotating_log_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "hosting/common/regular_file.h"
#include "hosting/logging/console_writer.h"
#include "hosting/logging/duration_text.h"
#include "hosting/logging/file_system.h"
#include "hosting/logging/gzip_file.h"

namespace hosting::logging {

namespace {

constexpr int kCreateFlags = O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC;

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Result<std::shared_ptr<RotatingLogFile>> RotatingLogFile::open(std::string file_name,
                                                               std::unique_ptr<RotationRule> rule,
                                                               bool compress,
                                                               FileEventSink events) {
  std::string backup = rule->backup_name();
  std::int64_t size = 0;
  int fd = open_regular_file(file_name, O_WRONLY | O_APPEND);
  if (fd >= 0) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      Error err = os_error("stat", file_name);
      ::close(fd);
      return err;
    }
    size = st.st_size;
  } else if (errno == ENOENT) {
    if (Status err = make_directories(parent_directory(file_name))) return *err;
    fd = open_regular_file(file_name, kCreateFlags, 0666);
    if (fd < 0) return open_error(file_name);
  } else {
    return open_error(file_name);
  }
  std::shared_ptr<RotatingLogFile> file(new RotatingLogFile(std::move(file_name), std::move(rule),
                                                            compress, std::move(events), fd, size));
  file->backup_name_ = std::move(backup);
  BoundedWorkerOptions writer;
  writer.capacity = kQueueLines;
  writer.full_batch = kWakeEarlyLines;
  // Under load a line arrives every few microseconds: waking for each one
  // cost a futex wake and a cross-CPU interrupt per request. Letting lines
  // gather briefly makes that one wake-up and one write for many lines.
  writer.gather_time = kGatherTime;
  writer.when_full = WhenFull::wait;
  // A service has five log files and may never write to some of them (the
  // severe or slow ones): each gets its thread with its first line.
  writer.start_on_first_push = true;
  file->writer_ = std::make_unique<BoundedWorker<std::string>>(
      writer, [f = file.get()](std::span<std::string> lines) { f->write_batch(lines); });
  file->resume_interrupted_compressions();
  return file;
}

RotatingLogFile::RotatingLogFile(std::string file_name, std::unique_ptr<RotationRule> rule,
                                 bool compress, FileEventSink events, int fd, std::int64_t size)
    : file_name_(std::move(file_name)),
      rule_(std::move(rule)),
      compress_(compress),
      events_(std::move(events)),
      fd_(fd),
      size_(size) {}

RotatingLogFile::~RotatingLogFile() {
  close();
  if (fd_ >= 0) ::close(fd_);  // left open by a failed sync
  // Backups already handed over are still compressed: a half-written ".gz"
  // beside its backup would be the only trace otherwise.
  after_rotation_.reset();
}

Status RotatingLogFile::write(std::string_view line) {
  // Queue slots keep their capacity from earlier lines: no allocation here,
  // and no freeing of this thread's memory on the writer thread.
  if (writer_->push(line) == PushResult::closed) {
    write_stderr_with_prefix(line);
    return Error("error: log file closed");
  }
  return std::nullopt;
}

Status RotatingLogFile::close() {
  std::lock_guard close_guard(close_lock_);
  if (close_done_) return std::nullopt;
  close_done_ = true;
  // Lines queued before close are still written: losing them would lose the
  // last words of a stopping service.
  writer_->close();
  if (fd_ < 0) return Error("sync " + file_name_ + ": no open file");
  if (::fsync(fd_) != 0) return os_error("sync", file_name_);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return os_error("close", file_name_);
  return std::nullopt;
}

void RotatingLogFile::write_batch(std::span<std::string> lines) {
  write_lines(lines);
  // A slot grown by one huge entry is given back rather than kept.
  for (std::string& line : lines) {
    if (line.capacity() > kKeepSlotBytes) std::string().swap(line);
  }
}

void RotatingLogFile::write_lines(std::span<const std::string> lines) {
  for (const std::string& line : lines) {
    auto length = static_cast<std::int64_t>(line.size());
    // Without an open file (a rotation failed after closing it) every line
    // retries the rotation: the size rule alone would not ask again while the
    // dropped lines leave the size as it was, and every line would be lost.
    if (rule_->should_rotate(size_ + length) || fd_ < 0) {
      flush_pending();
      if (Status err = rotate()) {
        write_stderr_with_prefix(err->text());
      } else {
        rule_->mark_rotated();
        size_ = 0;
      }
    }
    // Still without a file: the line is dropped.
    if (fd_ >= 0) {
      pending_.push_back({const_cast<char*>(line.data()), line.size()});
      size_ += length;
    }
  }
  flush_pending();
}

// The batch's lines go out from the queue's slots, not copied together.
void RotatingLogFile::flush_pending() {
  for (std::size_t first = 0; fd_ >= 0 && first < pending_.size(); first += IOV_MAX) {
    const std::size_t count = std::min<std::size_t>(IOV_MAX, pending_.size() - first);
    write_all(fd_, pending_.data() + first, static_cast<int>(count));
  }
  pending_.clear();
}

Status RotatingLogFile::rotate() {
  if (fd_ >= 0) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return os_error("close", file_name_);
  }
  if (exists(file_name_)) {
    std::string backup = free_backup_name();
    if (::rename(file_name_.c_str(), backup.c_str()) != 0) {
      return os_error("rename", file_name_ + " " + backup);
    }
    start_after_rotation(std::move(backup));
  }
  backup_name_ = rule_->backup_name();
  int fd = open_regular_file(file_name_, kCreateFlags, 0666);
  if (fd < 0) return open_error(file_name_);
  fd_ = fd;
  return std::nullopt;
}

// Two rotations within the resolution of the backup name (one second, or one
// day) would otherwise rename over the first backup or its ".gz".
std::string RotatingLogFile::free_backup_name() const {
  auto taken = [](const std::string& name) { return exists(name) || exists(name + ".gz"); };
  if (!taken(backup_name_)) return backup_name_;
  for (int n = 1;; ++n) {
    std::string candidate = rule_->alternative_backup_name(backup_name_, n);
    if (!taken(candidate)) return candidate;
  }
}

void RotatingLogFile::start_after_rotation(std::string backup) {
  if (!after_rotation_) {
    BoundedWorkerOptions after;
    after.capacity = kAfterRotationJobs;
    after_rotation_ =
        std::make_unique<BoundedWorker<std::string>>(after, [this](std::span<std::string> backups) {
          for (const std::string& b : backups) after_rotation(b);
        });
  }
  after_rotation_->push(std::move(backup));
}

void RotatingLogFile::resume_interrupted_compressions() {
  Result<std::vector<std::string>> leftovers =
      rule_->backups_ending_with(std::string(kCompressingSuffix));
  // An unreadable directory is reported by the next search for outdated
  // backups; there is nothing to add here.
  if (!leftovers) return;
  std::vector<std::string> stuck;
  for (const std::string& partial : leftovers.value()) {
    if (std::remove(partial.c_str()) != 0) {
      report(FileEvent::error, fmt::format("failed to remove outdated file: {}", partial));
      stuck.push_back(partial.substr(0, partial.size() - kCompressingSuffix.size()));
    }
  }
  if (!compress_) return;
  // Every backup still plain was left so by a run that ended before its
  // compression was done: stopped while compressing it, before removing it
  // after its ".gz" was complete, or while it waited its turn. Nothing else
  // would ever compress it, and plain backups are never removed as outdated.
  Result<std::vector<std::string>> plain = rule_->backups_ending_with("");
  if (!plain) return;
  for (std::string& backup : plain.value()) {
    if (backup.ends_with(".gz") || backup.ends_with(kCompressingSuffix)) continue;
    if (std::find(stuck.begin(), stuck.end(), backup) != stuck.end()) continue;
    // Only a file can be a backup left plain; anything else under a backup's
    // name is not ours to compress.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(backup, ec)) continue;
    start_after_rotation(std::move(backup));
  }
}

void RotatingLogFile::after_rotation(const std::string& backup) {
  if (compress_ && exists(backup)) {
    try {
      compress_backup(backup);
    } catch (const std::exception& e) {
      report(FileEvent::stack, e.what());
    } catch (...) {
      report(FileEvent::stack, "unknown failure while compressing " + backup);
    }
  }
  remove_outdated();
}

void RotatingLogFile::compress_backup(const std::string& backup) {
  report(FileEvent::info, fmt::format("compressing log file: {}", backup));
  auto start = std::chrono::steady_clock::now();
  Status close_error;
  const std::string partial = backup + std::string(kCompressingSuffix);
  const std::string target = backup + ".gz";
  Status err = gzip_file(backup, partial, close_error);
  if (close_error) {
    report(FileEvent::error,
           fmt::format("failed to close file: {}, error: {}", backup, close_error->text()));
  }
  if (!err && ::rename(partial.c_str(), target.c_str()) != 0) {
    err = os_error("rename", partial + " " + target);
  }
  if (err) std::remove(partial.c_str());
  if (!err && std::remove(backup.c_str()) != 0) err = os_error("remove", backup);
  if (err) {
    report(FileEvent::error, fmt::format("compress error: {}", err->text()));
    return;
  }
  report(FileEvent::info, fmt::format("compressed log file: {}, took {}", backup,
                                      duration_text(std::chrono::steady_clock::now() - start)));
}

void RotatingLogFile::remove_outdated() {
  Result<std::vector<std::string>> outdated = rule_->outdated_backups();
  if (!outdated) {
    report(FileEvent::error,
           fmt::format("failed to delete outdated log files, error: {}", outdated.error().text()));
    return;
  }
  for (const std::string& name : outdated.value()) {
    if (std::remove(name.c_str()) != 0) {
      report(FileEvent::error, fmt::format("failed to remove outdated file: {}", name));
    }
  }
}

void RotatingLogFile::report(FileEvent kind, std::string_view text,
                             std::source_location where) const {
  if (events_) events_(kind, text, where);
}

}  // namespace hosting::logging
