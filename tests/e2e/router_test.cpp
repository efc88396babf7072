// Which route a request reaches, the router's own 404 and 405 replies, and
// several requests on one connection.

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/tolvaran_process.h"

namespace tolvaran::e2e {
namespace {

// Reaching the clue-add route without a body shows in its first field.
constexpr std::string_view kClueAddReached = "field \"cluesSource\" is not set\n";

// Fixture that starts the served process before each test, so every case below talks to a live
// listener.
class Router : public ServedTest {
 protected:
  void SetUp() override {
    ServedTest::SetUp();
    // Wrapping serve() makes a fatal failure inside it end SetUp too, so no test body runs against
    // a server that never came up.
    ASSERT_NO_FATAL_FAILURE(serve());
  }
};

TEST_F(Router, CleanedAndDecodedPathsReachTheRoute) {
  // Each target differs from /tolvaran/clue/add only by extra or trailing slashes, dot segments,
  // an escaped slash or a query, and all must reach the same route.
  for (const char* target : {"/tolvaran/clue/add", "/tolvaran/clue/add/", "//tolvaran//clue///add",
                             "/tolvaran/./clue/add", "/tolvaran/x/../clue/add",
                             "/tolvaran/clue%2Fadd", "/tolvaran/clue/add?cluesSource=x"}) {
    SCOPED_TRACE(target);
    // The identity header is set but no body is sent, so reaching the route shows as the 400
    // naming its first field; a 404 or 405 would mean no match.
    auto r = exchange(post(target, "base_user_id: 7\r\n"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, kClueAddReached);
  }
}

TEST_F(Router, PathsWithoutARouteGet404) {
  // Segment case matters, and prefixes of the route path such as /tolvaran/clue are not routes.
  for (const char* line : {"POST /Tolvaran/clue/add", "POST /tolvaran/Clue/add", "POST /tolvaran",
                           "POST /tolvaran/clue", "POST /", "GET /nowhere"}) {
    SCOPED_TRACE(line);
    auto r = exchange(std::string(line) + " HTTP/1.1\r\nHost: e2e\r\nbase_user_id: 7\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->body, "404 page not found\n");
  }
}

TEST_F(Router, OtherMethodsOnARouteGet405WithAllow) {
  for (const char* method : {"GET", "HEAD", "PUT", "OPTIONS", "DELETE", "post"}) {
    SCOPED_TRACE(method);
    // The second argument is true only for HEAD, whose reply has no body to read.
    auto r = exchange(std::string(method) + " /tolvaran/clue/add HTTP/1.1\r\nHost: e2e\r\n\r\n",
                      std::string_view(method) == "HEAD");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);
    EXPECT_EQ(r->header("Allow"), "POST");
    // A missing Content-Length counts as "0", so an explicit zero or no header both pass.
    EXPECT_EQ(r->header("Content-Length").value_or("0"), "0");
    EXPECT_EQ(r->body, "");
  }
}

// Pipelined requests, sent in one write, are answered one by one in order;
// the connection then stays open for more until one asks to close it.
TEST_F(Router, OneConnectionServesRequestsInOrder) {
  const std::string identity = "base_user_id: 7\r\nContent-Type: application/json\r\n";
  auto client = connect();
  ASSERT_TRUE(client.connected());
  client.send(post("/tolvaran/infoEmploy/info", identity, R"({"employType":1,"id":"x"})") +
              post("/tolvaran/information/transfer", identity) +
              "GET /tolvaran/clue/add HTTP/1.1\r\nHost: e2e\r\n\r\n" +
              post("/nowhere", identity, "{}") +
              post("/tolvaran/clue/add", identity, R"({"cluesSource":"web"})"));
  struct Expected {
    int status;
    std::string body;
  };
  // The replies match the five requests in the order they were sent: a bind, a type mismatch, 405,
  // 404, then a missing clueName.
  for (const Expected& e :
       {Expected{200, "null"}, Expected{400, "type mismatch for field \"emplouIdArr\"\n"},
        Expected{405, ""}, Expected{404, "404 page not found\n"},
        Expected{400, "field \"clueName\" is not set\n"}}) {
    auto r = client.read_response();
    ASSERT_TRUE(r) << "reply " << e.status << " missing";
    EXPECT_EQ(r->status, e.status);
    EXPECT_EQ(r->body, e.body);
  }

  client.send(post("/tolvaran/infoEmploy/info", identity + "Connection: close\r\n",
                   R"({"employType":2,"id":"y"})"));
  auto last = client.read_response();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, "null");
  EXPECT_TRUE(client.wait_closed());
  // Nothing is left over after the last reply.
  EXPECT_EQ(client.pending(), "");
}

}  // namespace
}  // namespace tolvaran::e2e
