#include "hosting/statistics/request_statistics.h"

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "hosting/logging/logger.h"
#include "hosting/statistics/background_scheduler.h"
#include "hosting/statistics/report_poster.h"

namespace hosting::statistics {

// Durations are kept in fixed blocks rather than one growing list: a record
// never copies what came before, and up to kKeptBytesPerShard of them come
// back for reuse after each minute, so a steady state allocates at most one
// block per 512 requests beyond that. 512 entries make a 4 KiB block, small
// enough for the allocator's reusable arenas.
struct RequestStatistics::Block {
  static constexpr std::size_t kSize = 512;
  std::int64_t values[kSize];
};

// One cache line apart from its neighbours, so that threads recording into
// different shards do not slow each other down.
struct alignas(64) RequestStatistics::Shard {
  mutable std::mutex mu;
  std::vector<std::unique_ptr<Block>> blocks;  // the last one is being filled
  std::size_t fill = Block::kSize;             // entries used in the last block
  std::vector<std::unique_ptr<Block>> spare;   // handed back by the last take
  std::int64_t total = 0;
  std::int64_t drops = 0;

  std::size_t count() const {
    return blocks.empty() ? 0 : (blocks.size() - 1) * Block::kSize + fill;
  }
};

namespace {

// Threads are numbered in the order they first record; consecutive numbers
// map to different shards, so the server's worker threads, which start
// together, each get a shard of their own.
std::size_t thread_number() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

std::size_t shard_count_for_this_machine() {
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  std::size_t count = 1;
  while (count < 2 * threads && count < 256) count *= 2;
  return count;
}

std::int64_t system_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RequestStatistics::RequestStatistics(std::string name) : RequestStatistics(std::move(name), {}) {}

RequestStatistics::RequestStatistics(std::string name, Options options)
    : name_(std::move(name)),
      pid_(::getpid()),
      options_(std::move(options)),
      shard_count_(shard_count_for_this_machine()),
      shards_(new Shard[shard_count_]) {
  if (options_.scheduler == nullptr) options_.scheduler = &background_scheduler();
  if (options_.logger == nullptr) options_.logger = &logging::process_logger();
  if (options_.destination == nullptr) options_.destination = &report_destination();
  if (!options_.unix_seconds) options_.unix_seconds = &system_unix_seconds;
}

RequestStatistics::~RequestStatistics() { ticker_.cancel(); }

std::string RequestStatistics::name_for(std::string_view service_name, std::string_view host,
                                        int port) {
  if (!service_name.empty()) return std::string(service_name);
  return std::string(host) + ":" + std::to_string(port);
}

RequestStatistics::Shard& RequestStatistics::my_shard() {
  return shards_[thread_number() & (shard_count_ - 1)];
}

void RequestStatistics::RecordDuration(std::chrono::nanoseconds duration) {
  Shard& shard = my_shard();
  {
    std::lock_guard lock(shard.mu);
    if (shard.fill == Block::kSize) {
      if (shard.spare.empty()) {
        shard.blocks.push_back(std::make_unique_for_overwrite<Block>());
      } else {
        shard.blocks.push_back(std::move(shard.spare.back()));
        shard.spare.pop_back();
      }
      shard.fill = 0;
    }
    shard.blocks.back()->values[shard.fill++] = duration.count();
    shard.total += duration.count();
  }
  if (!started()) start_once();
}

void RequestStatistics::RecordDrop() {
  Shard& shard = my_shard();
  {
    std::lock_guard lock(shard.mu);
    ++shard.drops;
  }
  if (!started()) start_once();
}

void RequestStatistics::start_once() {
  std::lock_guard lock(start_mu_);
  if (started_.load(std::memory_order_relaxed)) return;
  ticker_ = options_.scheduler->every(kInterval, [this] { tick(); });
  started_.store(true, std::memory_order_release);
}

RecordedMinute RequestStatistics::take() {
  std::lock_guard take_lock(take_mu_);
  RecordedMinute minute;
  std::vector<std::vector<std::unique_ptr<Block>>> taken(shard_count_);
  std::vector<std::size_t> fills(shard_count_);
  std::size_t count = 0;
  for (std::size_t i = 0; i < shard_count_; ++i) {
    Shard& shard = shards_[i];
    std::lock_guard lock(shard.mu);
    count += shard.count();
    taken[i].swap(shard.blocks);
    fills[i] = std::exchange(shard.fill, Block::kSize);
    minute.total += std::exchange(shard.total, 0);
    minute.drops += std::exchange(shard.drops, 0);
  }
  minute.durations.reserve(count);
  for (std::size_t i = 0; i < shard_count_; ++i) {
    for (std::size_t b = 0; b < taken[i].size(); ++b) {
      const std::size_t n = b + 1 == taken[i].size() ? fills[i] : Block::kSize;
      minute.durations.insert(minute.durations.end(), taken[i][b]->values, taken[i][b]->values + n);
    }
  }
  // Each shard keeps as many blocks as it used this minute for the next
  // one, up to a bound: a spike's blocks would otherwise stay a minute
  // longer than the spike, as memory the process does not give back. The
  // rest, and every block after an idle minute, are freed here, outside the
  // shard's lock.
  constexpr std::size_t kKeptBlocks = kKeptBytesPerShard / sizeof(Block);
  for (std::size_t i = 0; i < shard_count_; ++i) {
    Shard& shard = shards_[i];
    std::vector<std::unique_ptr<Block>> surplus;
    std::lock_guard lock(shard.mu);
    const std::size_t keep = std::min(taken[i].size(), kKeptBlocks);
    while (shard.spare.size() > keep) {
      surplus.push_back(std::move(shard.spare.back()));
      shard.spare.pop_back();
    }
    for (auto& block : taken[i]) {
      if (shard.spare.size() >= keep) break;
      shard.spare.push_back(std::move(block));
    }
    if (shard.spare.empty()) shard.spare.shrink_to_fit();
    if (shard.blocks.empty()) shard.blocks.shrink_to_fit();
  }
  return minute;
}

std::size_t RequestStatistics::held_bytes() const {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < shard_count_; ++i) {
    const Shard& shard = shards_[i];
    std::lock_guard lock(shard.mu);
    bytes += (shard.blocks.size() + shard.spare.size()) * sizeof(Block);
  }
  return bytes;
}

void RequestStatistics::tick() {
  StatisticsReport report = compute_report(name_, pid_, take(), options_.unix_seconds());
  options_.destination->post(report, *options_.logger);
  if (options_.logger->enabled(logging::EntryKind::stat)) {
    options_.logger->stat(report_line(report));
  }
}

}  // namespace hosting::statistics
