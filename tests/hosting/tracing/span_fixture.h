#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "hosting/tracing/span_data.h"

// What a hostile client can get into a span's texts (a path, a header):
// bytes that start no UTF-8 sequence (a stray 0xFF, an overlong "/", a
// surrogate, a sequence cut short) between valid text; and what a strict
// decoder must read instead, each such byte as U+FFFD.
inline const std::string kClientBytes = "/bad\xFF\xC0\xAF-\xED\xA0\x80-caf\xC3\xA9-\xE2\x82";
inline const std::string kClientBytesRepaired =
    "/bad\uFFFD\uFFFD\uFFFD-\uFFFD\uFFFD\uFFFD-caf\u00E9-\uFFFD\uFFFD";

// Two finished spans that exercise every mapping rule: a server span under a
// remote parent with an error status and attributes of each type, and a
// root span with an ok status. The first trace id has its top bit set, so
// a sign mistake in the 64-bit halves shows.
struct SpanFixture {
  hosting::tracing::Resource resource{{
      {"deployment.environment", std::string("test")},
      {"host.cores", std::int64_t{8}},
      {"service.name", std::string("crm-api")},
  }};
  std::vector<hosting::tracing::SpanData> spans;

  static std::chrono::system_clock::time_point at_ns(std::int64_t ns) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(ns)));
  }

  SpanFixture() {
    using namespace hosting::tracing;
    SpanData server;
    server.name = "/tolvaran/customer";
    server.span_context.trace_id = {0xf1, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                    0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
    server.span_context.span_id = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};
    server.span_context.flags = 1;
    server.span_context.trace_state = "vendor=1";
    server.parent.trace_id = server.span_context.trace_id;
    server.parent.span_id = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    server.parent.flags = 1;
    server.parent.remote = true;
    server.kind = SpanKind::server;
    server.start_time = at_ns(1'700'000'000'123'456'789);
    server.end_time = at_ns(1'700'000'000'125'000'000);
    server.attributes = {{"http.method", std::string("POST")},
                         {"http.status_code", std::int64_t{500}},
                         {"http.retried", true},
                         {"net.peer.port", std::int64_t{-1}}};
    server.status = StatusCode::error;
    server.status_description = "upstream failed";
    server.instrumentation_name = "tolvaran";
    server.resource = &resource;
    spans.push_back(server);

    SpanData root;
    root.name = "health";
    root.span_context.trace_id = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2};
    root.span_context.span_id = {0, 0, 0, 0, 0, 0, 0, 3};
    root.span_context.flags = 1;
    root.kind = SpanKind::internal;
    root.start_time = at_ns(1'700'000'001'000'000'000);
    root.end_time = at_ns(1'700'000'001'000'001'000);
    root.status = StatusCode::ok;
    root.dropped_attributes = 2;
    root.instrumentation_name = "tolvaran";
    root.resource = &resource;
    spans.push_back(root);
  }

  // Client bytes in every text of the first span and of the resource.
  void spoil() {
    using namespace hosting::tracing;
    resource.attributes.push_back({kClientBytes, kClientBytes});
    SpanData& s = spans[0];
    s.name = kClientBytes;
    s.attributes.push_back({"http.user_agent", kClientBytes});
    s.attributes.push_back({kClientBytes, std::string("value")});
    s.status_description = kClientBytes;
  }
};
