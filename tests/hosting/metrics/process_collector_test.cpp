/*
 * Checks the parsers for the process's stat, boot-time and status text. It then reads this very
 * process through ProcessCollector and RuntimeCollector, and compares the figures with changes the
 * test makes itself: an extra open descriptor, the file limit, a blocked extra thread and a large
 * allocation. The read() helper flattens a collector's families into a map keyed by family name,
 * so each test compares a before map with an after map.
 */
#include "hosting/metrics/process_collector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "hosting/metrics/runtime_collector.h"

namespace hosting::metrics {
namespace {

// The command contains spaces and parentheses, so fields must be counted from after its closing
// parenthesis, not by splitting the whole line on spaces. utime, stime, start time, vsize and rss
// then come out as 250, 125, 98765, 123456789 and 2048.
TEST(ProcStat, ParsesTheFieldsAfterTheCommandName) {
  // Fields 1..24 of a stat line; the command holds spaces and parentheses.
  const std::string line =
      "4242 (a (b) c) S 1 4242 4242 0 -1 4194560 100 0 0 0 "
      "250 125 0 0 20 0 5 0 98765 123456789 2048 18446744073709551615 1 1 0\n";
  auto st = parse_proc_stat(line);
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_EQ(st->utime_ticks, 250u);
  EXPECT_EQ(st->stime_ticks, 125u);
  EXPECT_EQ(st->start_ticks, 98765u);
  EXPECT_EQ(st->vsize_bytes, 123456789u);
  EXPECT_EQ(st->rss_pages, 2048u);

  // Each of these is refused: a command without parentheses, a line too short to reach the wanted
  // fields, and one whose utime field is the non-numeric x.
  for (const char* bad : {"4242 comm S 1", "4242 (x) S 1 2 3",
                          "4242 (x) S 1 4242 4242 0 -1 0 0 0 0 0 "
                          "x 125 0 0 20 0 5 0 1 2 3"}) {
    EXPECT_FALSE(parse_proc_stat(bad).ok()) << bad;
  }
}

TEST(ProcStat, BootTimeAndThreadCount) {
  // The btime line is found among other lines, while btimex does not match as the key, so the
  // second input has no boot time at all.
  auto boot = parse_boot_time("cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n");
  ASSERT_TRUE(boot.ok());
  EXPECT_EQ(boot.value(), 1700000000u);
  EXPECT_FALSE(parse_boot_time("cpu 1\nbtimex 5\n").ok());

  // The Threads line must be present and numeric; a word or a missing line is an error.
  auto threads = parse_thread_count("Name:\tx\nThreads:\t17\nSigQ:\t0/1\n");
  ASSERT_TRUE(threads.ok());
  EXPECT_EQ(threads.value(), 17u);
  EXPECT_FALSE(parse_thread_count("Name:\tx\nThreads:\tmany\n").ok());
  EXPECT_FALSE(parse_thread_count("Name:\tx\n").ok());
}

// Collects once and keys each family's first sample value by family name. Every family here is
// expected to hold exactly one sample, and any other count is flagged.
std::map<std::string, double> read(const Collector& c) {
  std::vector<MetricFamily> families;
  c.collect(families);
  std::map<std::string, double> out;
  for (const auto& f : families) {
    EXPECT_EQ(f.samples.size(), 1u) << f.name;
    out[f.name] = f.samples.at(0).value;
  }
  return out;
}

TEST(ProcessCollector, ReadsThisProcess) {
  ProcessCollector c;
  auto before = read(c);
  // The map must have one entry per declared family, so a family that was not reported shows up as
  // a smaller map.
  ASSERT_EQ(before.size(), c.family_names().size());

  // Holding one more descriptor open between the two reads must raise the open count by exactly
  // one. This only holds while nothing else in the process opens or closes files meanwhile.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  auto after = read(c);
  close(fd);
  EXPECT_EQ(after["process_open_fds"], before["process_open_fds"] + 1);

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The max-fds figure is the soft limit, rlim_cur, not the hard one.
  EXPECT_EQ(after["process_max_fds"], static_cast<double>(limit.rlim_cur));
  EXPECT_GT(after["process_resident_memory_bytes"], 0);
  // Virtual size covers every resident page, so it cannot be below RSS.
  EXPECT_GE(after["process_virtual_memory_bytes"], after["process_resident_memory_bytes"]);
  EXPECT_GE(after["process_cpu_seconds_total"], 0);

  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Start time is in seconds since the epoch, so it is compared with wall-clock time, allowing one
  // second above now.
  EXPECT_LE(after["process_start_time_seconds"], now + 1);
  EXPECT_GT(after["process_start_time_seconds"], now - 3600);  // a test run is not that long
}

TEST(RuntimeCollector, FollowsThreadsAndAllocations) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer replaces the allocator whose figures are read and starts a "
                  "thread of its own beside the test's first one";
#endif
  RuntimeCollector c;
  auto before = read(c);
  ASSERT_EQ(before.size(), c.family_names().size());

  std::promise<void> go;
  auto released = go.get_future().share();
  // The extra thread blocks on the shared future until set_value, so it is alive during the middle
  // read and is joined only after it.
  std::thread t([released] { released.wait(); });
  // Far above the allocator's mmap threshold, so it is its own mapping.
  std::unique_ptr<char[]> block(new char[64 << 20]);
  block[0] = 1;
  auto during = read(c);
  go.set_value();
  t.join();

  // Exactly one thread more than before. Nothing else may start threads, which is why the
  // ThreadSanitizer build skips this test.
  EXPECT_EQ(during["runtime_threads"], before["runtime_threads"] + 1);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer replaces glibc's allocator, whose figures read 0 then.
  EXPECT_GE(during["runtime_malloc_mmap_bytes"], before["runtime_malloc_mmap_bytes"] + (64 << 20));
  EXPECT_GE(during["runtime_malloc_in_use_bytes"],
            before["runtime_malloc_in_use_bytes"] + (64 << 20));
#endif
}

}  // namespace
}  // namespace hosting::metrics
