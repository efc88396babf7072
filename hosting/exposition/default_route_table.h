#pragma once

#include "hosting/http/route_table.h"

namespace hosting::exposition {

// The process-wide route table that the metrics listener serves. On first
// use it holds the profiling paths ("/debug/pprof/" and the four beneath
// it) and the debug pages ("/debug/vars", "/debug/requests",
// "/debug/events"); the metrics listener then adds the exposition at its
// path. Never destroyed, since its listener runs until the process ends.
//
// Thread safety: as RouteTable.
http::RouteTable& default_route_table();

}  // namespace hosting::exposition
