/*
 * Finds a log file's backups and decides, for a daily and a size rule, when to rotate, what to
 * name a backup and which backups are outdated. Backup names are the file's base name (daily) or
 * stem (size), a '-', a formatted time and any extension, so a backup's age is judged by comparing
 * its base name as a string with a boundary name built the same way from the time keep_days back.
 * find_backups lists matching names sorted and joined to their directory. A clash between two
 * rotations in the same time unit gets a counter from alternative_backup_name.
 */
#include "hosting/logging/rotation_rule.h"

#include <dirent.h>

#include <algorithm>

#include "hosting/logging/file_system.h"
#include "hosting/logging/time_layout.h"

namespace hosting::logging {

namespace {

constexpr char kDelimiter = '-';
constexpr std::chrono::hours kDay{24};

std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string gz_suffix(bool compress) { return compress ? ".gz" : ""; }

std::string counter_text(int n) {
  std::string digits = std::to_string(n);
  // Pads to at least three digits: 7 gives "_007", 42 gives "_042", 1234 stays "_1234".
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "_" + digits;
}

// `days` (above 0) days of 24 hours before `now`. A keep time reaching back
// beyond the clock's range (KeepDays written as "forever") stops at the
// clock's earliest moment: computed plainly it wraps around into the future,
// and every backup would then count as outdated.
std::chrono::system_clock::time_point days_before(std::chrono::system_clock::time_point now,
                                                  std::int64_t days) {
  using Ticks = std::chrono::system_clock::duration;
  constexpr auto kDayTicks =
      static_cast<std::uint64_t>(std::chrono::duration_cast<Ticks>(kDay).count());
  // The unsigned difference is the tick count between the clock's earliest moment and now; it
  // cannot overflow, so whole days up to reach / kDayTicks can be subtracted without wrapping.
  std::uint64_t reach = static_cast<std::uint64_t>(now.time_since_epoch().count()) -
                        static_cast<std::uint64_t>(Ticks::min().count());
  if (static_cast<std::uint64_t>(days) > reach / kDayTicks) {
    return std::chrono::system_clock::time_point::min();
  }
  return now - days * kDay;
}

}  // namespace

Result<std::vector<std::string>> find_backups(const std::string& directory,
                                              const std::string& prefix,
                                              const std::string& suffix) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    return os_error("open", directory);
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    // A name too short to hold both prefix and suffix is skipped, which also keeps the suffix's
    // start position inside the name.
    if (name.size() < prefix.size() + suffix.size()) continue;
    if (name.substr(0, prefix.size()) != prefix) continue;
    if (name.substr(name.size() - suffix.size()) != suffix) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  // Sorting happens before the directory is prepended, so the order is that of the bare names.
  std::sort(names.begin(), names.end());
  // For the root directory this avoids a doubled slash.
  std::string base = directory == "/" ? "/" : directory + "/";
  for (std::string& n : names) n.insert(0, base);
  return names;
}

DailyRotation::DailyRotation(RotationSettings settings)
    : settings_(std::move(settings)), recorded_date_(today()) {}

std::string DailyRotation::today() const { return TimeLayout::date().format(settings_.clock()); }

std::string DailyRotation::backup_name() { return settings_.file_name + kDelimiter + today(); }

std::string DailyRotation::alternative_backup_name(const std::string& taken, int n) const {
  return taken + counter_text(n);
}

// The size is ignored: a rotation is due as soon as today's date differs from the one recorded at
// construction or the last mark_rotated().
bool DailyRotation::should_rotate(std::int64_t) { return today() != recorded_date_; }

void DailyRotation::mark_rotated() { recorded_date_ = today(); }

Result<std::vector<std::string>> DailyRotation::outdated_backups() const {
  // keep_days of 0 or below keeps every backup.
  if (settings_.keep_days <= 0) return std::vector<std::string>{};
  std::string base = base_of(settings_.file_name);
  // With compression on, only ".gz" backups are searched, so a backup still plain is never listed
  // as outdated.
  std::string suffix = gz_suffix(settings_.compress);
  Result<std::vector<std::string>> found =
      find_backups(parent_directory(settings_.file_name), base + kDelimiter, suffix);
  if (!found) return found;
  std::string boundary =
      base + kDelimiter +
      TimeLayout::date().format(days_before(settings_.clock(), settings_.keep_days)) + suffix;
  std::vector<std::string> outdated;
  for (const std::string& path : found.value()) {
    if (base_of(path) < boundary) outdated.push_back(path);
  }
  return outdated;
}

Result<std::vector<std::string>> DailyRotation::backups_ending_with(
    const std::string& suffix) const {
  return find_backups(parent_directory(settings_.file_name),
                      base_of(settings_.file_name) + kDelimiter, suffix);
}

SizeRotation::SizeRotation(RotationSettings settings, std::int64_t max_bytes,
                           std::int64_t max_backups)
    : settings_(std::move(settings)),
      max_bytes_(max_bytes),
      max_backups_(max_backups),
      directory_(parent_directory(settings_.file_name)) {
  std::string base = base_of(settings_.file_name);
  std::size_t dot = base.rfind('.');
  // "/var/log/app.log" gives stem "app" and extension ".log"; a name without a dot has an empty
  // extension.
  stem_ = dot == std::string::npos ? base : base.substr(0, dot);
  extension_ = dot == std::string::npos ? "" : base.substr(dot);
}

std::string SizeRotation::backup_name() {
  std::string dir = directory_ == "/" ? "/" : directory_ + "/";
  return dir + stem_ + kDelimiter + TimeLayout::rfc3339().format(settings_.clock()) + extension_;
}

std::string SizeRotation::alternative_backup_name(const std::string& taken, int n) const {
  std::string_view head = taken;
  // The counter goes before the extension: "app-T.log" with n = 2 becomes "app-T_002.log".
  if (!extension_.empty() && head.ends_with(extension_)) head.remove_suffix(extension_.size());
  return std::string(head) + counter_text(n) + extension_;
}

// max_bytes of 0 or below turns size rotation off.
bool SizeRotation::should_rotate(std::int64_t size) { return max_bytes_ > 0 && size > max_bytes_; }

Result<std::vector<std::string>> SizeRotation::outdated_backups() const {
  std::string suffix = extension_ + gz_suffix(settings_.compress);
  Result<std::vector<std::string>> found = find_backups(directory_, stem_ + kDelimiter, suffix);
  if (!found) return found;
  std::vector<std::string>& backups = found.value();
  std::vector<std::string> outdated;
  std::size_t first_kept = 0;
  // The count limit runs first: with 12 backups and max_backups 10, the 2 oldest by name are
  // outdated.
  if (max_backups_ > 0 && backups.size() > static_cast<std::size_t>(max_backups_)) {
    first_kept = backups.size() - static_cast<std::size_t>(max_backups_);
    outdated.assign(backups.begin(), backups.begin() + first_kept);
  }
  if (settings_.keep_days > 0) {
    std::string boundary =
        stem_ + kDelimiter +
        TimeLayout::rfc3339().format(days_before(settings_.clock(), settings_.keep_days)) + suffix;
    // Only backups kept by the count limit are checked by age; since they are sorted, the first
    // one not below the boundary ends the search.
    for (std::size_t i = first_kept; i < backups.size(); ++i) {
      if (base_of(backups[i]) >= boundary) break;
      outdated.push_back(backups[i]);
    }
  }
  return outdated;
}

Result<std::vector<std::string>> SizeRotation::backups_ending_with(
    const std::string& suffix) const {
  // The suffix is searched after the extension, so kCompressingSuffix finds names such as
  // "app-T.log.gz.tmp".
  return find_backups(directory_, stem_ + kDelimiter, extension_ + suffix);
}

}  // namespace hosting::logging
