#pragma once

#include "hosting/common/error.h"
#include "hosting/http/handler.h"
#include "hosting/http/route_table.h"
#include "hosting/profiling/event_log.h"
#include "hosting/profiling/request_journal.h"

// The debug pages of the default route table beside the profiling handlers.
namespace hosting::profiling {

// "/debug/vars": {"cmdline": [...], "memstats": {...}} as JSON.
http::Handler vars_handler();

// "/debug/requests": HTML of the recent requests per route. Local clients
// only (see is_local_client); others get 401 "not allowed".
http::Handler requests_page(const RequestJournal& journal = request_journal());

// "/debug/events": HTML of the recent background-task events, by family.
// Local clients only, as the request page.
http::Handler events_page(const EventLog& log = event_log());

// Adds "/debug/vars", "/debug/requests" and "/debug/events", in this order,
// and makes the process's journal keep recent requests from now on; stops at
// the first pattern the table refuses and returns its error.
Status add_debug_pages(http::RouteTable& table);

}  // namespace hosting::profiling
