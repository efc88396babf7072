/*
 * Tests post(), which sends a PostRequest (URL, content type, body, extra headers, timeout) and
 * yields either a reply with status, reason and optionally the body, or an error carrying the
 * client's text. It also tests is_http_url. An HttpReceiver on loopback plays the peer: it answers
 * with a given status line and body and records each request it received. The cases cover the
 * headers sent, every status counting as a reply, transport failures, and the refusal of schemes
 * other than http and https.
 */
#include "hosting/httpclient/http_post.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/http_receiver.h"

namespace hosting::httpclient {
namespace {

using namespace std::chrono_literals;
using hosting::testing::HttpReceiver;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  // The receiver closes when it goes out of scope, leaving the port it had bound with no listener.
  HttpReceiver gone;
  return gone.port();
}

// plain leaves keep_body at its default, so replies built from it come back with an empty body.
PostRequest plain(const std::string& url, std::chrono::milliseconds timeout = 5000ms) {
  PostRequest request;
  request.url = url;
  request.content_type = "text/plain";
  request.body = "x";
  request.timeout = timeout;
  return request;
}

TEST(HttpPost, SendsBodyAndHeadersAndReturnsStatusAndReason) {
  // The reason phrase is everything after the code, spaces included, so "Created Here" comes back
  // whole.
  HttpReceiver receiver("HTTP/1.1 201 Created Here", "ok");
  PostRequest request;
  const std::string url = receiver.url("/collect?x=1");
  request.url = url;
  request.content_type = "application/json; charset=utf-8";
  request.body = R"({"a":1})";
  request.headers = {{"X-One", "1"}, {"X-Two", "2"}};
  request.keep_body = true;

  auto reply = post(request);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->reason, "Created Here");
  EXPECT_EQ(reply->body, "ok");

  auto got = receiver.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0].head, StartsWith("POST /collect?x=1 HTTP/1.1\r\n"));
  EXPECT_THAT(got[0].head, HasSubstr("\r\nContent-Type: application/json; charset=utf-8\r\n"));
  EXPECT_THAT(got[0].head, HasSubstr("\r\nX-One: 1\r\nX-Two: 2\r\n"));
  // The client sends no Expect: header with the body.
  EXPECT_THAT(got[0].head, ::testing::Not(HasSubstr("Expect:")));
  EXPECT_EQ(got[0].body, R"({"a":1})");
}

TEST(HttpPost, EveryStatusIsAReplyAndTheBodyIsDroppedUnlessKept) {
  // "HTTP/1.1 404" has no reason text, so the reply's reason is empty rather than a failure.
  for (const auto& [line, status, reason] : std::vector<std::tuple<std::string, int, std::string>>{
           {"HTTP/1.1 204 No Content", 204, "No Content"},
           {"HTTP/1.1 500 Internal Server Error", 500, "Internal Server Error"},
           {"HTTP/1.1 404", 404, ""},
       }) {
    HttpReceiver receiver(line, "ok");
    const std::string url = receiver.url();
    auto reply = post(plain(url));
    ASSERT_TRUE(reply.ok()) << line << ": " << reply.error().text();
    EXPECT_EQ(reply->status, status) << line;
    EXPECT_EQ(reply->reason, reason) << line;
    // keep_body is not set, so the "ok" the receiver sent is not kept.
    EXPECT_EQ(reply->body, "") << line;
  }
}

TEST(HttpPost, TransportFailuresAreErrorsWithTheClientsText) {
  {
    HttpReceiver slow;
    // The 10 s reply delay outlasts the 200 ms timeout. Matching "imed out" accepts both "Timed
    // out" and "timed out".
    slow.delay_replies(10s);
    const std::string url = slow.url();
    auto reply = post(plain(url, 200ms));
    ASSERT_FALSE(reply.ok());
    EXPECT_THAT(reply.error().text(), HasSubstr("imed out")) << reply.error().text();
  }
  {
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    auto reply = post(plain(url));
    ASSERT_FALSE(reply.ok());
    EXPECT_FALSE(reply.error().text().empty());
  }
  {
    auto reply = post(plain("not a url at all"));
    ASSERT_FALSE(reply.ok());
    EXPECT_FALSE(reply.error().text().empty());
  }
}

// libcurl knows many more schemes than the peers it is meant for; a URL of
// any other (here file://, which would read a local file into the reply) is
// a transport failure and touches nothing.
TEST(HttpPost, SpeaksOnlyHttpAndHttps) {
  // The process id in the name keeps parallel runs from sharing the file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("tolvaran_http_post_" + std::to_string(::getpid()) + ".txt");
  std::ofstream(path) << "local secret";
  // The upper-case scheme is tried too, because URL schemes are matched without regard to case.
  for (const std::string& url : {"file://" + path.string(), "FILE://" + path.string()}) {
    PostRequest request = plain(url);
    request.keep_body = true;
    auto reply = post(request);
    // If the post wrongly succeeds, the message prints the body it read from the file.
    ASSERT_FALSE(reply.ok()) << url << " read: " << reply->body;
    EXPECT_THAT(reply.error().text(), HasSubstr("file")) << reply.error().text();
  }
  std::filesystem::remove(path);

  // Scheme case, user information and a bracketed IPv6 host are accepted. A missing host or a
  // missing scheme makes the URL non-HTTP.
  for (const auto& [url, http] : std::vector<std::pair<std::string, bool>>{
           {"http://127.0.0.1:9/x", true},
           {"HTTPS://user@collector.example", true},
           {"http://[::1]:8080", true},
           {"file:///etc/passwd", false},
           {"ftp://collector.example/", false},
           {"http://", false},
           {"http://:80/x", false},
           {"https:///path", false},
           {"127.0.0.1:9", false},
       }) {
    EXPECT_EQ(is_http_url(url), http) << url;
  }
}

}  // namespace
}  // namespace hosting::httpclient
