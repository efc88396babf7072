/*
 * Tests append_response_head, which renders a BufferedResponseWriter's status and headers as the
 * wire head, and http_date. head_of puts the epoch date into the options when they carry none, so
 * the expected text stays fixed. The cases show the server replacing the handler's framing
 * headers, statuses that carry no body, HEAD handling, the first-status rule, and date formatting.
 */
#include "hosting/http/response_head.h"

#include <gtest/gtest.h>

#include <chrono>

namespace hosting::http {
namespace {

std::string head_of(const BufferedResponseWriter& w, HeadOptions options = {}) {
  std::string out;
  // Filled in only when the caller gave no date, so a test can still pass its own.
  if (options.date.empty()) options.date = "Thu, 01 Jan 1970 00:00:00 GMT";
  append_response_head(out, w, options);
  return out;
}

TEST(ResponseHead, TheServerOwnsTheFraming) {
  BufferedResponseWriter w;
  w.header().set("Content-Type", "text/plain");
  w.header().set("Content-Length", "999");
  w.header().set("Transfer-Encoding", "chunked");
  w.header().set("Connection", "keep-alive");
  w.header().set("X-Split", "a\r\nInjected: 1");
  w.header().add("Bad Name", "x");
  w.write("hello");
  // With HEAD off and close requested, the handler's Content-Length 999, Transfer-Encoding and
  // Connection are dropped. Content-Length is recomputed from the 5 bytes written, the header
  // whose name has a space is left out, and the CR LF inside X-Split's value becomes two spaces.
  EXPECT_EQ(head_of(w, {false, ConnectionToken::close, {}}),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/plain\r\n"
            "X-Split: a  Injected: 1\r\n"
            "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
            "Content-Length: 5\r\n"
            "Connection: close\r\n\r\n");
}

TEST(ResponseHead, StatusesWithoutBodyAndHead) {
  BufferedResponseWriter no_content;
  no_content.write_header(204);
  // A 204 refuses body bytes, and its head carries no Content-Length at all.
  EXPECT_EQ(no_content.write("x").error, WriteErrc::body_not_allowed);
  EXPECT_EQ(head_of(no_content),
            "HTTP/1.1 204 No Content\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n\r\n");

  // HEAD: the length of the body the GET would carry; a handler that only
  // announced a length keeps it.
  BufferedResponseWriter head;
  head.header().set("Content-Length", "42");
  head.write_header(200);
  // The first option is true here for a HEAD request, so the 42 the handler announced is kept even
  // though nothing was written.
  std::string text = head_of(head, {true, ConnectionToken::keep_alive, {}});
  EXPECT_NE(text.find("Content-Length: 42\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Connection: keep-alive\r\n"), std::string::npos) << text;

  BufferedResponseWriter unknown;
  unknown.write_header(555);
  // A code with no known reason phrase gets a generated one built from its number.
  EXPECT_EQ(head_of(unknown).substr(0, 30), "HTTP/1.1 555 status code 555\r\n");
}

TEST(ResponseHead, HandlerDateWinsAndFirstStatusCounts) {
  BufferedResponseWriter w;
  w.header().set("Date", "then");
  w.write_header(404);
  w.write_header(500);
  // After 404 is set, later final statuses are ignored and a 1xx code does not count as final.
  w.write_header(100);  // informational codes are not final statuses
  EXPECT_EQ(w.status(), 404);
  EXPECT_THROW(w.write_header(1000), std::invalid_argument);
  EXPECT_THROW(w.write_header(99), std::invalid_argument);
  // The handler's Date is kept instead of the default, and an empty body still gets an explicit
  // Content-Length: 0.
  EXPECT_EQ(head_of(w), "HTTP/1.1 404 Not Found\r\nDate: then\r\nContent-Length: 0\r\n\r\n");
}

TEST(ResponseHead, HttpDate) {
  using namespace std::chrono;
  // Whole seconds since the epoch are rendered in UTC, in the fixed day-name form with a GMT
  // suffix.
  EXPECT_EQ(http_date(system_clock::time_point(seconds(1136214245))),
            "Mon, 02 Jan 2006 15:04:05 GMT");
}

}  // namespace
}  // namespace hosting::http
