#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "hosting/http/listener.h"
#include "hosting/http/route_table.h"

namespace hosting::exposition {

// The life both side listeners (the metrics listener and the developer
// listener) share. `family` names the listener in the event log and must
// outlive its thread (a literal).

// Runs `serve` on a detached thread of its own; a failure that escapes it
// becomes an error entry with the stack and an event of `family`, and ends
// that thread only.
void start_side_thread(std::string_view family, std::function<void()> serve);

// What a side listener lets its clients hold. The process's descriptors
// are shared with the API listener, and a side listener may be reachable
// by anyone (an empty developer-listener host is every interface), so
// neither idle nor slow clients may pile up there.
struct SideListenerLimits {
  // Bounds the wait for a request and the reading of it (a slow client
  // gets this long from its request's first byte). Long enough for a
  // person typing a request by hand; a scraper that keeps its connection
  // idle for longer just connects again. The handler is not bounded: a
  // CPU profile or a trace runs for the seconds its client asked.
  std::chrono::nanoseconds read_timeout = std::chrono::seconds(30);
  // Connections served at once; one beyond them is closed at accept. A
  // scraper and a few operators need a handful.
  std::size_t max_connections = 256;
};

// The options a side listener listens with at `address`: one I/O thread
// (scrapes and profiles wait without holding it), `limits`, and no write
// time-out.
http::ListenerOptions side_listener_options(const std::string& address,
                                            const SideListenerLimits& limits = {});

// The serve loop: logs "<starting> at <address>" (an info entry and an
// event of `family`), listens on `address` with side_listener_options, and
// serves `table` on the calling thread until serving ends. A listen or
// serve failure is logged (an error entry and a failed event) and then
// returned from.
void serve_side_table(std::string_view family, std::string_view starting,
                      const std::string& address, const http::RouteTable& table);

}  // namespace hosting::exposition
