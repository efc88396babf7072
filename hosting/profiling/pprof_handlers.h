#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hosting/common/error.h"
#include "hosting/http/handler.h"
#include "hosting/http/route_table.h"
#include "hosting/profiling/request_journal.h"

// The profiling handlers that both side listeners serve under
// "/debug/pprof/". Every handler answers any method alike (except the
// symbol lookup, which reads a POST body) and writes one reply.
namespace hosting::profiling {

// "/debug/pprof/": the HTML index of what this process offers; beneath it
// the named profiles ("threads"), and 404 "Unknown profile" for other names.
http::Handler pprof_index_handler();

// The command line, its arguments joined by NUL bytes.
http::Handler cmdline_handler();

// A CPU profile of the whole process, in gperftools' format, taken over
// "seconds" (default 30), or until the client goes away, without holding the
// serving thread. One profile at a time: a second request meanwhile gets 500
// with a text that says so.
http::Handler cpu_profile_handler();

// The remote symbol lookup of pprof tools: "num_symbols: 1", then for each
// "+"-separated hex address of a POST body (or of the query) that names code
// of this process, a line "0x<address> <demangled function name>".
http::Handler symbol_handler();

// The requests that `journal`'s routes serve during the next "seconds"
// (default 1), or until the client goes away, as Chrome trace-event JSON
// (Perfetto, chrome://tracing); at most RequestJournal::kTraceLimit of them.
// One trace at a time, like the CPU profile.
http::Handler trace_handler(RequestJournal& journal = request_journal());

// The five profiling paths and their handlers, in the order below.
std::vector<std::pair<std::string, http::Handler>> pprof_routes();

// Adds "/debug/pprof/", "/debug/pprof/cmdline", "/debug/pprof/profile",
// "/debug/pprof/symbol" and "/debug/pprof/trace", in this order; stops at the
// first pattern the table refuses and returns its error.
Status add_pprof_routes(http::RouteTable& table);

}  // namespace hosting::profiling
