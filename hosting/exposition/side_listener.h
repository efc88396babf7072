#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "hosting/http/route_table.h"

namespace hosting::exposition {

// The life both side listeners (the metrics listener and the developer
// listener) share. `family` names the listener in the event log and must
// outlive its thread (a literal).

// Runs `serve` on a detached thread of its own; a failure that escapes it
// becomes an error entry with the stack and an event of `family`, and ends
// that thread only.
void start_side_thread(std::string_view family, std::function<void()> serve);

// The serve loop: logs "<starting> at <address>" (an info entry and an
// event of `family`), listens on `address` with one I/O thread and no
// time-outs, and serves `table` on the calling thread until serving ends. A
// listen or serve failure is logged (an error entry and a failed event)
// and then returned from.
void serve_side_table(std::string_view family, std::string_view starting,
                      const std::string& address, const http::RouteTable& table);

}  // namespace hosting::exposition
