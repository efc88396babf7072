/*
 * Reads process statistics from Linux procfs and system calls at each scrape and turns them into
 * six families. collect parses /proc/self/stat for CPU ticks, start ticks and memory sizes, takes
 * the boot time from /proc/stat, counts entries in /proc/self/fd and asks getrlimit for the
 * descriptor limit, then converts ticks to seconds and pages to bytes. Any unreadable or malformed
 * source throws.
 */
#include "hosting/metrics/process_collector.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace hosting::metrics {
namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // The exception propagates out of collect, so an unreadable procfs file fails the scrape.
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool parse_u64(std::string_view text, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be digits: an empty view fails in from_chars, and "12x" is rejected
  // because end stops short of the last character.
  return ec == std::errc() && end == text.data() + text.size();
}

// Directory entries of /proc/self/fd, without the descriptor that reads it.
double count_open_fds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) throw std::runtime_error("cannot read /proc/self/fd");
  // opendir's own descriptor shows up in the listing it reads, so its number is kept to leave it
  // out of the count.
  const int own = dirfd(dir);
  double n = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = -1;
    std::string_view name(e->d_name);
    // A name that does not parse leaves fd at -1, which never equals the directory's descriptor,
    // so such an entry is still counted.
    std::from_chars(name.data(), name.data() + name.size(), fd);
    if (fd != own) ++n;
  }
  closedir(dir);
  return n;
}

MetricFamily gauge(const char* name, const char* help, double value) {
  Sample s;
  s.value = value;
  return MetricFamily{name, help, MetricType::gauge, {}, {}, {std::move(s)}};
}

}  // namespace

Result<ProcStat> parse_proc_stat(std::string_view text) {
  auto close = text.rfind(')');
  if (close == std::string_view::npos) return Error("no command name in the stat line");
  std::string_view rest = text.substr(close + 1);
  // Fields from the state (field 3) on; we need up to rss (field 24).
  std::vector<std::string_view> fields;
  while (!rest.empty() && fields.size() < 22) {
    auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (fields.size() < 22) return Error("the stat line is too short");
  ProcStat st;
  // Field N sits at index N - 3: utime, field 14, is fields[11], and rss, field 24, is fields[21],
  // the last one collected.
  if (!parse_u64(fields[14 - 3], st.utime_ticks) || !parse_u64(fields[15 - 3], st.stime_ticks) ||
      !parse_u64(fields[22 - 3], st.start_ticks) || !parse_u64(fields[23 - 3], st.vsize_bytes) ||
      !parse_u64(fields[24 - 3], st.rss_pages)) {
    return Error("the stat line has a field that is not a number");
  }
  return st;
}

Result<std::uint64_t> parse_boot_time(std::string_view proc_stat) {
  std::size_t pos = 0;
  while (pos < proc_stat.size()) {
    auto end = proc_stat.find('\n', pos);
    if (end == std::string_view::npos) end = proc_stat.size();
    std::string_view line = proc_stat.substr(pos, end - pos);
    if (line.starts_with("btime ")) {
      std::uint64_t v = 0;
      if (parse_u64(line.substr(6), v)) return v;
      return Error("btime is not a number");
    }
    pos = end + 1;
  }
  return Error("no btime in /proc/stat");
}

std::vector<std::string> ProcessCollector::family_names() const {
  return {"process_cpu_seconds_total",    "process_open_fds",
          "process_max_fds",              "process_virtual_memory_bytes",
          "process_resident_memory_bytes", "process_start_time_seconds"};
}

void ProcessCollector::collect(std::vector<MetricFamily>& out) const {
  auto st = parse_proc_stat(read_file("/proc/self/stat"));
  if (!st) throw std::runtime_error("/proc/self/stat: " + st.error().text());
  // The boot time never changes while the process runs.
  static const Result<std::uint64_t> boot = parse_boot_time(read_file("/proc/stat"));
  if (!boot) throw std::runtime_error("/proc/stat: " + boot.error().text());
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("getrlimit failed");

  Sample cpu;
  // Tick counts are divided by clock ticks per second: 250 utime plus 50 stime ticks at 100 per
  // second give 3.0 CPU seconds.
  cpu.value = static_cast<double>(st->utime_ticks + st->stime_ticks) / ticks;
  out.push_back(MetricFamily{"process_cpu_seconds_total",
                             "Total user and system CPU time of the process in seconds.",
                             MetricType::counter,
                             {},
                             {},
                             {std::move(cpu)}});
  out.push_back(gauge("process_open_fds", "Number of open file descriptors.", count_open_fds()));
  // An unlimited soft limit is reported as +Inf rather than as the raw RLIM_INFINITY number.
  out.push_back(gauge("process_max_fds", "Maximum number of open file descriptors (soft limit).",
                      limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<double>::infinity()
                                                     : static_cast<double>(limit.rlim_cur)));
  out.push_back(gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                      static_cast<double>(st->vsize_bytes)));
  out.push_back(gauge("process_resident_memory_bytes", "Resident memory size in bytes.",
                      static_cast<double>(st->rss_pages) * page));
  // Boot time plus start ticks over the tick rate: btime 1000 and 5000 ticks at 100 per second
  // give 1050 seconds.
  out.push_back(gauge("process_start_time_seconds",
                      "Start time of the process since the Unix epoch in seconds.",
                      static_cast<double>(boot.value()) + static_cast<double>(st->start_ticks) / ticks));
}

}  // namespace hosting::metrics
