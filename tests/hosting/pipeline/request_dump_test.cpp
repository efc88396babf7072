/*
 * Checks that append_request_dump renders a request as HTTP/1 text. The output is the request line
 * with its version, the header lines in arrival order under canonical names, a blank line, then
 * the body. A chunked request gets its body chunked again, and a Close token in Connection becomes
 * a single "Connection: close". A target in absolute form gets no Host line, and credential
 * headers show only "[masked]".
 */
#include "hosting/pipeline/request_dump.h"

#include <gtest/gtest.h>

#include "tests/hosting/pipeline/test_support.h"

namespace hosting::pipeline {
namespace {

using testing::make_request;

// Starts from an empty string, so each test compares the whole appended dump.
std::string dump(const http::Request& r, std::string_view body) {
  std::string out;
  append_request_dump(out, r, body);
  return out;
}

TEST(RequestDump, Http1LayoutWithHeadersInArrivalOrder) {
  auto r = make_request("POST", "/tolvaran/clue/add?x=1");
  r.headers.add("Content-Type", "application/json");
  r.headers.add("base_user_id", "7");
  r.headers.add("Accept", "a");
  r.headers.add("Accept", "b");
  // Host leads because make_request added it first. "base_user_id" shows that only the first
  // letter is raised, and the two Accept values stay separate lines.
  EXPECT_EQ(dump(r, "{}"),
            "POST /tolvaran/clue/add?x=1 HTTP/1.1\r\n"
            "Host: api.example:8888\r\n"
            "Content-Type: application/json\r\n"
            "Base_user_id: 7\r\n"
            "Accept: a\r\n"
            "Accept: b\r\n"
            "\r\n"
            "{}");
}

TEST(RequestDump, ChunkedBodyIsChunkedAgainAndCloseIsSaid) {
  auto r = make_request();
  r.version = 10;
  r.content_length.reset();
  r.headers.add("Transfer-Encoding", "chunked");
  r.headers.add("Connection", "keep-alive, Close");
  // Version 10 prints as HTTP/1.0, and the 5-byte body becomes the chunk "5\r\nhello\r\n" followed
  // by the zero-length last chunk.
  EXPECT_EQ(dump(r, "hello"),
            "POST /tolvaran/clue/add HTTP/1.0\r\n"
            "Host: api.example:8888\r\n"
            "Transfer-Encoding: chunked\r\n"
            "Connection: close\r\n"
            "\r\n"
            "5\r\nhello\r\n0\r\n\r\n");
  // An empty body still gets the closing zero chunk, right after the blank line that ends the
  // headers.
  EXPECT_TRUE(dump(r, "").ends_with("\r\n\r\n0\r\n\r\n"));
}

TEST(RequestDump, AbsoluteTargetHasNoHostLine) {
  auto r = make_request("GET", "http://api.example/x");
  // make_request did add a Host header, yet none is printed for this target.
  EXPECT_EQ(dump(r, ""), "GET http://api.example/x HTTP/1.1\r\n\r\n");
}

TEST(RequestDump, CredentialsAreMasked) {
  auto r = make_request();
  r.headers.add("Authorization", "Bearer secret-token");
  r.headers.add("proxy-authorization", "Basic c2VjcmV0");
  r.headers.add("Cookie", "session=secret");
  std::string text = dump(r, "");
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos) << text;
  EXPECT_NE(text.find("Authorization: [masked]\r\n"), std::string::npos);
  EXPECT_NE(text.find("Proxy-Authorization: [masked]\r\n"), std::string::npos);
  EXPECT_NE(text.find("Cookie: [masked]\r\n"), std::string::npos);
}

}  // namespace
}  // namespace hosting::pipeline
