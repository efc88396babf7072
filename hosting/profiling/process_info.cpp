/*
 * Reads facts about the process from /proc: the command line, memory figures that combine the
 * allocator's numbers with statm page counts, and each thread's id, name and state. Every call
 * reads afresh; nothing is cached.
 */
#include "hosting/profiling/process_info.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "hosting/common/allocator_figures.h"

namespace hosting::profiling {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<std::string> command_line() {
  std::string raw = read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  std::size_t begin = 0;
  // Splits on NUL. The final terminator adds no empty argument because begin steps past the end,
  // so "srv\0-v\0" gives {"srv", "-v"}.
  while (begin < raw.size()) {
    std::size_t end = raw.find('\0', begin);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, begin, end - begin);
    begin = end + 1;
  }
  return args;
}

std::vector<std::pair<std::string, std::uint64_t>> memory_statistics() {
  const AllocatorFigures heap = read_allocator_figures();
  std::uint64_t pages_virtual = 0, pages_resident = 0;
  // statm's first two fields are the total size and the resident set, both in pages; if the read
  // fails both stay 0. Multiplying by the page size gives bytes: 2'000 pages of 4096 bytes are
  // 8'192'000.
  std::ifstream("/proc/self/statm") >> pages_virtual >> pages_resident;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return {{"heap_arena_bytes", heap.heap},
          {"heap_mmap_bytes", heap.mapped},
          {"heap_in_use_bytes", heap.in_use},
          {"heap_free_bytes", heap.free},
          {"heap_releasable_bytes", heap.releasable},
          {"virtual_memory_bytes", pages_virtual * page},
          {"resident_memory_bytes", pages_resident * page}};
}

std::vector<ThreadInfo> threads() {
  std::vector<ThreadInfo> out;
  std::error_code ec;
  // The error_code overload makes an unreadable task directory yield an empty list instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    ThreadInfo info;
    info.id = std::strtol(entry.path().filename().c_str(), nullptr, 10);
    info.name = read_file(entry.path() / "comm");
    if (!info.name.empty() && info.name.back() == '\n') info.name.pop_back();
    // "tid (comm) S ...": the state follows the last ')', since a name may
    // hold parentheses of its own.
    std::string stat = read_file(entry.path() / "stat");
    if (std::size_t close = stat.rfind(')');
        close != std::string::npos && close + 2 < stat.size()) {
      // close + 2 skips ") " to reach the state letter; a stat line too short for that leaves '?'.
      info.state = stat[close + 2];
    }
    out.push_back(std::move(info));
  }
  // Directory order is unspecified, so the list is sorted by kernel id.
  std::sort(out.begin(), out.end(),
            [](const ThreadInfo& a, const ThreadInfo& b) { return a.id < b.id; });
  return out;
}

}  // namespace hosting::profiling
