/*
 * Reads the process's thread count and allocator figures at each scrape and turns each figure into
 * a gauge family without labels. collect() parses /proc/self/status through parse_thread_count()
 * and then reads the allocator figures. It appends the families in the order family_names() lists
 * them. A failed read or parse throws instead of returning only part of the families.
 */
#include "hosting/metrics/runtime_collector.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "hosting/common/allocator_figures.h"

namespace hosting::metrics {
namespace {

// The gauge carries a single sample that holds only a value, with no label values.
MetricFamily gauge(const char* name, const char* help, double value) {
  Sample s;
  s.value = value;
  return MetricFamily{name, help, MetricType::gauge, {}, {}, {std::move(s)}};
}

}  // namespace

Result<std::uint64_t> parse_thread_count(std::string_view proc_status) {
  // The leading newline makes the key match only at the start of a line, so the text's first line
  // can never match.
  constexpr std::string_view key = "\nThreads:";
  auto pos = proc_status.find(key);
  if (pos == std::string_view::npos) return Error("no Threads line");
  std::string_view rest = proc_status.substr(pos + key.size());
  // Skips spaces and tabs after the colon. When nothing follows, the min keeps the removal inside
  // the text, and the empty rest then fails to parse.
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // The number must end the text or its line. "Threads:\t12\n" gives 12, while "Threads: 12 x" is
  // refused.
  if (ec != std::errc() || (end != rest.data() + rest.size() && *end != '\n')) {
    return Error("the Threads line is not a number");
  }
  return n;
}

std::vector<std::string> RuntimeCollector::family_names() const {
  return {"runtime_threads",           "runtime_malloc_heap_bytes",
          "runtime_malloc_mmap_bytes", "runtime_malloc_in_use_bytes",
          "runtime_malloc_free_bytes", "runtime_malloc_releasable_bytes"};
}

void RuntimeCollector::collect(std::vector<MetricFamily>& out) const {
  std::ifstream in("/proc/self/status", std::ios::binary);
  if (!in) throw std::runtime_error("cannot read /proc/self/status");
  // Reads the whole file at once so the parser sees every line.
  std::string status(std::istreambuf_iterator<char>(in), {});
  auto threads = parse_thread_count(status);
  if (!threads) throw std::runtime_error("/proc/self/status: " + threads.error().text());
  out.push_back(gauge("runtime_threads", "Number of operating-system threads of the process.",
                      static_cast<double>(*threads)));

  const AllocatorFigures mi = read_allocator_figures();
  out.push_back(gauge("runtime_malloc_heap_bytes",
                      "Bytes the allocator holds in its heaps (not mmapped blocks).",
                      static_cast<double>(mi.heap)));
  out.push_back(gauge("runtime_malloc_mmap_bytes",
                      "Bytes in blocks the allocator mapped on their own.",
                      static_cast<double>(mi.mapped)));
  out.push_back(gauge("runtime_malloc_in_use_bytes",
                      "Bytes allocated and not yet freed, mmapped blocks included.",
                      static_cast<double>(mi.in_use)));
  out.push_back(gauge("runtime_malloc_free_bytes", "Free bytes the allocator keeps in its heaps.",
                      static_cast<double>(mi.free)));
  out.push_back(gauge("runtime_malloc_releasable_bytes",
                      "Free bytes at the top of the heap that could be returned to the system.",
                      static_cast<double>(mi.releasable)));
}

}  // namespace hosting::metrics
