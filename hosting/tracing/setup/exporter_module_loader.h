#pragma once

#include <string>
#include <vector>

#include "hosting/common/result.h"
#include "hosting/tracing/exporter_module.h"

namespace hosting::tracing {

// The file name of the exporter module the build writes next to the
// service binary.
inline constexpr const char* kExporterModuleFile = "libtolvaran_exporters.so";

// Where the module is looked for, in this order: the directory of the
// running executable, then the build tree's module directory (for the
// build's other programs, such as tests). Duplicates are left out.
std::vector<std::string> exporter_module_candidates();

// Loads the exporter module from the first of `candidates` that exists. The
// module stays loaded until the process ends. The error is one line naming
// what was tried and why it failed: not found (with every place looked
// in), not loadable (the loader's own text, e.g. a library the module needs
// is missing), or a module from another build.
Result<const ExporterModule*> load_exporter_module(const std::vector<std::string>& candidates);

// The same from exporter_module_candidates(), once per process: later calls
// return the same table or the same error. Thread-safe.
Result<const ExporterModule*> load_exporter_module();

}  // namespace hosting::tracing
