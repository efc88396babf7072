/*
 * Tests RouteTable, which sends a request to the handler of the longest registered pattern
 * matching its path, answers 301 for paths that need cleaning or that name a subtree without its
 * slash, and gives a plain 404 when nothing matches. The serve helper builds a Request with an
 * empty in-memory body, drives the table's coroutine to completion with run_blocking, and returns
 * the buffered writer for inspection. In these cases a pattern ending in '/' covers its whole
 * subtree, while any other pattern matches only its exact path.
 */
#include "hosting/http/route_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/http/buffered_response_writer.h"

namespace hosting::http {
namespace {

// Each handler writes its own pattern, so the response body shows which route ran.
Handler answer(std::string text) {
  // text is captured by value, so the handler still owns its string after answer returns.
  return [text](ResponseWriter& w, Request&) -> Task<void> {
    w.write(text);
    co_return;
  };
}

BufferedResponseWriter serve(const RouteTable& table, std::string method, std::string path,
                             std::string query = {}) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.raw_query = std::move(query);
  // Every request gets an empty body reader, so a handler that reads the body has one to read.
  r.body = std::make_shared<MemoryBodyReader>(std::string());
  BufferedResponseWriter w;
  // table.serve returns a Task; run_blocking finishes it before w is returned.
  run_blocking(table.serve(w, r));
  return w;
}

class RouteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "/" is a subtree pattern, so in this fixture every path that nothing else matches falls to
    // it instead of getting a 404.
    for (const char* pattern : {"/", "/metrics", "/debug/pprof/", "/debug/pprof/cmdline"}) {
      // add returns an error only on refusal, so an empty result means the pattern was registered.
      ASSERT_FALSE(table_.add(pattern, answer(pattern)));
    }
  }
  RouteTable table_;
};

TEST_F(RouteTableTest, LongestPatternWinsWhateverTheMethod) {
  struct Case {
    const char* method;
    const char* path;
    const char* handler;
  };
  // "/debug/pprof/cmdline/x" is not covered by the exact "/debug/pprof/cmdline", so the subtree
  // "/debug/pprof/" is the longest match. The method never changes the choice.
  for (const Case& c :
       {Case{"GET", "/metrics", "/metrics"}, Case{"DELETE", "/metrics", "/metrics"},
        Case{"GET", "/metrics/", "/"},  // an exact pattern covers no subtree
        Case{"POST", "/nothing", "/"}, Case{"GET", "/debug/pprof/", "/debug/pprof/"},
        Case{"GET", "/debug/pprof/heap", "/debug/pprof/"},
        Case{"PUT", "/debug/pprof/cmdline", "/debug/pprof/cmdline"},
        Case{"GET", "/debug/pprof/cmdline/x", "/debug/pprof/"}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto w = serve(table_, c.method, c.path);
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body(), c.handler);
  }
}

TEST_F(RouteTableTest, UncleanPathsAndBareSubtreesAreRedirected) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    const char* location;
  };
  // "/debug/pprof" names only a registered subtree, so it is redirected to the slash form with the
  // query appended. "//metrics", "./" and "/a/.." are cleaned, for example "/a/../metrics" to
  // "/metrics". In "/x y//" the doubled slash collapses and the space is escaped as %20 in
  // Location.
  for (const Case& c :
       {Case{"GET", "/debug/pprof", "", "/debug/pprof/"},
        Case{"POST", "/debug/pprof", "seconds=1", "/debug/pprof/?seconds=1"},
        Case{"GET", "//metrics", "", "/metrics"},
        Case{"GET", "/debug/./pprof/", "", "/debug/pprof/"},
        Case{"GET", "/a/../metrics", "", "/metrics"}, Case{"GET", "/x y//", "", "/x%20y/"}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto w = serve(table_, c.method, c.path, c.query);
    EXPECT_EQ(w.status(), 301);
    EXPECT_EQ(w.headers().get("Location"), c.location);
  }
  auto get = serve(table_, "GET", "/debug/pprof");
  // A GET redirect carries a short HTML link to the new location, while the POST one has an empty
  // body.
  EXPECT_EQ(get.body(), "<a href=\"/debug/pprof/\">Moved Permanently</a>.\n");
  EXPECT_EQ(serve(table_, "POST", "/debug/pprof").body(), "");
}

// With no "/" pattern, nothing covers "/nothing", so the table's own 404 is sent with a text
// content type and nosniff.
TEST(RouteTable, WithoutARootPatternUnknownPathsGetThePlain404) {
  RouteTable table;
  ASSERT_FALSE(table.add("/metrics", answer("m")));
  auto w = serve(table, "GET", "/nothing");
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
  EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff");
}

TEST(RouteTable, RefusesEmptyRelativeAndRepeatedPatternsAndKeepsOrder) {
  RouteTable table;
  ASSERT_FALSE(table.add("/b", answer("b")));
  ASSERT_FALSE(table.add("/a/", answer("a")));
  auto empty = table.add("", answer("x"));
  auto relative = table.add("metrics", answer("x"));
  auto repeated = table.add("/b", answer("x"));
  ASSERT_TRUE(empty && relative && repeated);
  EXPECT_EQ(empty->text(), "route pattern must not be empty");
  EXPECT_EQ(relative->text(), "route pattern \"metrics\" must begin with '/'");
  EXPECT_EQ(repeated->text(), "route pattern \"/b\" is already registered");
  // Refused patterns are not stored, the list keeps registration order, and the duplicate "/b"
  // left the first handler in place.
  EXPECT_EQ(table.patterns(), (std::vector<std::string>{"/b", "/a/"}));
  EXPECT_EQ(serve(table, "GET", "/b").body(), "b");
}

}  // namespace
}  // namespace hosting::http
