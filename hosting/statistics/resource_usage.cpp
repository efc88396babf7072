#include "hosting/statistics/resource_usage.h"

#include <fmt/format.h>

#include <cstddef>
#include <utility>

#include "hosting/common/allocator_figures.h"
#include "hosting/common/page_block.h"
#include "hosting/logging/logger.h"
#include "hosting/statistics/background_scheduler.h"
#include "hosting/statistics/cpu_usage.h"

namespace hosting::statistics {
namespace {

constexpr double kBeta = 0.95;

// The reading's term of a smoothing step. No CPU source is read in this
// service, so the term is always 0; see smooth_cpu_usage.
constexpr double kCpuReadingTerm = 0.0;

float mebibytes(std::uint64_t bytes) { return static_cast<float>(bytes) / 1024.0f / 1024.0f; }

}  // namespace

HeapFigures read_heap_figures() {
  const AllocatorFigures all = read_allocator_figures();
  HeapFigures figures;
  figures.in_use = all.in_use;
  figures.from_os = all.heap + all.mapped;
  figures.in_arenas = all.in_heaps;
  return figures;
}

bool HeapTrimPolicy::due(std::uint64_t in_arenas) noexcept {
  if (in_arenas > peak_) peak_ = in_arenas;
  if (peak_ - in_arenas < kDrop) return false;
  peak_ = in_arenas;
  return true;
}

void trim_heap() { trim_allocator(); }

HeapMeter::HeapMeter(std::function<HeapFigures()> read) : read_(std::move(read)) {}

MemoryFigures HeapMeter::sample(const HeapFigures& heap) {
  std::lock_guard lock(mu_);
  if (first_) {
    total_ = heap.in_use;
    first_ = false;
  } else if (heap.in_use > last_in_use_) {
    total_ += heap.in_use - last_in_use_;
  }
  last_in_use_ = heap.in_use;
  MemoryFigures figures;
  figures.alloc = heap.in_use;
  figures.total_alloc = total_;
  figures.sys = heap.from_os;
  return figures;
}

std::int64_t smooth_cpu_usage(std::int64_t previous, double reading_term) {
  return static_cast<std::int64_t>(static_cast<double>(previous) * kBeta + reading_term);
}

std::string usage_line(std::int64_t cpu, const MemoryFigures& memory) {
  return fmt::format(
      "CPU: {}m, MEMORY: Alloc={:.1f}Mi, TotalAlloc={:.1f}Mi, Sys={:.1f}Mi, NumGC={}", cpu,
      mebibytes(memory.alloc), mebibytes(memory.total_alloc), mebibytes(memory.sys), memory.num_gc);
}

ResourceUsageTask::ResourceUsageTask(PeriodicScheduler& scheduler, logging::Logger& logger,
                                     std::function<HeapFigures()> read, std::function<void()> trim)
    : logger_(&logger), meter_(read), read_(std::move(read)), trim_(std::move(trim)) {
  smoothing_ = scheduler.every(kSmoothingStep, [this] { step(); });
  line_ = scheduler.every(kInterval, [this] { write_line(); });
}

void ResourceUsageTask::step() {
  set_cpu_usage(smooth_cpu_usage(cpu_usage(), kCpuReadingTerm));
  const HeapFigures heap = read_();
  meter_.sample(heap);
  if (trim_policy_.due(heap.in_arenas)) trim_();
  // Large blocks the request threads keep for reuse go back once they lie
  // unused: a busy thread reuses its own within milliseconds.
  trim_page_blocks(std::chrono::seconds(1));
}

void ResourceUsageTask::write_line() {
  // Sampled whether or not the line is written, so the running total keeps
  // up; the level filter only decides about the entry.
  const MemoryFigures memory = meter_.sample();
  if (logger_->enabled(logging::EntryKind::stat)) logger_->stat(usage_line(cpu_usage(), memory));
}

void start_resource_usage_task() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Runs until the process ends.
    new ResourceUsageTask(background_scheduler(), logging::process_logger());
  });
}

}  // namespace hosting::statistics
