/*
 * Finds and loads the shared object that provides the OTLP exporters. Candidate paths are the
 * executable's directory and an optional build-time directory; the first that exists is opened
 * with dlopen. Its entry function's table is then checked against this build's module version and
 * SpanData size. The no-argument form runs this once per process under a mutex and caches the
 * outcome.
 */
#include "hosting/tracing/setup/exporter_module_loader.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

namespace hosting::tracing {
namespace {

std::string executable_directory() {
  std::error_code ec;
  // Reads the Linux /proc link; on failure this directory is left out of the candidates.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

Result<const ExporterModule*> load_from(const std::string& path) {
  // RTLD_LOCAL: the module's libraries (gRPC, protobuf and theirs) must not
  // become candidates for symbols of anything loaded later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror can return null, in which case the message names the path instead.
    const char* why = ::dlerror();
    return Error(fmt::format("cannot load the exporter module: {}", why ? why : path));
  }
  auto entry = reinterpret_cast<ExporterModuleEntry>(::dlsym(handle, kExporterModuleEntry));
  const ExporterModule* table = entry != nullptr ? entry() : nullptr;
  // The size check rejects a module built against a different SpanData layout, whose spans this
  // process could not pass to it.
  if (table == nullptr || table->version != kExporterModuleVersion ||
      table->span_data_size != sizeof(SpanData)) {
    // Left loaded: its static destructors may already be registered.
    return Error(fmt::format("cannot load the exporter module: {} is not from this build", path));
  }
  return table;
}

}  // namespace

std::vector<std::string> exporter_module_candidates() {
  std::vector<std::string> dirs;
  if (auto dir = executable_directory(); !dir.empty()) dirs.push_back(std::move(dir));
#ifdef TOLVARAN_MODULE_DIR
  dirs.emplace_back(TOLVARAN_MODULE_DIR);
#endif
  std::vector<std::string> paths;
  for (const auto& dir : dirs) {
    std::string path = (std::filesystem::path(dir) / kExporterModuleFile).string();
    // Duplicates are compared as path strings, so two spellings of one directory both stay.
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  return paths;
}

Result<const ExporterModule*> load_exporter_module(const std::vector<std::string>& candidates) {
  // Only existence is checked: a file that exists but fails to load is reported, and later
  // candidates are not tried.
  auto found = std::find_if(candidates.begin(), candidates.end(),
                            [](const std::string& p) { return ::access(p.c_str(), F_OK) == 0; });
  if (found != candidates.end()) return load_from(*found);
  return Error(fmt::format("cannot load the exporter module: not found ({})",
                           fmt::join(candidates.begin(), candidates.end(), ", ")));
}

Result<const ExporterModule*> load_exporter_module() {
  static std::mutex mu;
  static std::optional<Result<const ExporterModule*>> loaded;
  std::lock_guard lock(mu);
  // A failure is cached too, so a missing module is not searched for again.
  if (!loaded) loaded = load_exporter_module(exporter_module_candidates());
  return *loaded;
}

}  // namespace hosting::tracing
