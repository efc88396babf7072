/*
 * Opens the five rotating log files (access, error, severe, slow and stat) in a directory derived
 * from the settings, plus a stack output that throttles writes into the error file. In volume mode
 * the directory includes the host name, which is read once per process and replaced by random text
 * when it cannot be read.
 */
#include "hosting/logging/file_outputs.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <random>

#include "hosting/logging/file_system.h"

namespace hosting::logging {

namespace {

constexpr std::int64_t kMiB = 1048576;

std::string random_host_name() {
  unsigned char bytes[8];
  // Sixteen hex characters from eight kernel random bytes; if getrandom does not fill all eight,
  // eight alphanumeric characters from a generator seeded with the steady clock are used instead.
  if (::getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes)) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (unsigned char b : bytes) {
      name.push_back(kHex[b >> 4]);
      name.push_back(kHex[b & 0xF]);
    }
    return name;
  }
  static constexpr char kAlnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 gen(
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::string name;
  for (int i = 0; i < 8; ++i) name.push_back(kAlnum[gen() % (sizeof kAlnum - 1)]);
  return name;
}

std::string read_host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even if
  // gethostname truncates it; an empty name also falls back to random text.
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] != '\0') return buf;
  return random_host_name();
}

}  // namespace

const std::string& host_name() {
  static const std::string name = read_host_name();
  return name;
}

Result<std::string> log_directory(const settings::LogSettings& s) {
  std::string dir;
  // Volume mode puts the files under Path, ServiceName and the host name, and it requires a
  // service name.
  if (s.Mode == "volume") {
    if (s.ServiceName.empty()) return Error("log service name must be set");
    dir = join_path({s.Path, s.ServiceName, host_name()});
  } else {
    dir = join_path({s.Path});
  }
  if (dir.empty()) return Error("log path must be set");
  return dir;
}

Result<std::shared_ptr<LogOutputs>> build_file_outputs(const settings::LogSettings& s,
                                                       FileEventSink events) {
  Result<std::string> dir = log_directory(s);
  if (!dir) return dir.error();

  // Zero or negative values become 0. MaxSize is in MiB, so 100 becomes 104857600 bytes, and a
  // value above INT64_MAX / 1048576 becomes INT64_MAX instead of overflowing.
  std::int64_t keep_days = s.KeepDays > 0 ? s.KeepDays : 0;
  std::int64_t max_backups = s.MaxBackups > 0 ? s.MaxBackups : 0;
  // Sizes beyond what a 64-bit byte count holds never rotate in practice.
  std::int64_t max_bytes =
      s.MaxSize > 0 ? (s.MaxSize > INT64_MAX / kMiB ? INT64_MAX : s.MaxSize * kMiB) : 0;

  std::shared_ptr<RotatingLogFile> files[5];
  const char* const names[5] = {"access.log", "error.log", "severe.log", "slow.log", "stat.log"};
  for (int i = 0; i < 5; ++i) {
    std::string file_name = join_path({dir.value(), names[i]});
    RotationSettings rs;
    rs.file_name = file_name;
    rs.keep_days = keep_days;
    rs.compress = s.Compress;
    std::unique_ptr<RotationRule> rule;
    // Any Rotation value other than "size", including an empty one, selects daily rotation.
    if (s.Rotation == "size") {
      rule = std::make_unique<SizeRotation>(std::move(rs), max_bytes, max_backups);
    } else {
      rule = std::make_unique<DailyRotation>(std::move(rs));
    }
    Result<std::shared_ptr<RotatingLogFile>> file =
        RotatingLogFile::open(std::move(file_name), std::move(rule), s.Compress, events);
    // The files opened so far are closed again as `files` goes out of scope.
    if (!file) return file.error();
    files[i] = std::move(file.value());
  }

  auto outputs = std::make_shared<LogOutputs>();
  outputs->info = files[0];
  outputs->error = files[1];
  outputs->severe = files[2];
  outputs->slow = files[3];
  outputs->stat = files[4];
  outputs->stack =
      std::make_shared<StackThrottle>(files[1], std::chrono::milliseconds(s.StackCooldownMillis));
  return outputs;
}

}  // namespace hosting::logging
