/*
 * Drives PathRouter through handle, set_not_found and dispatch with in-memory requests and a
 * buffered writer, so each case can read the status, body and headers without a socket. Handlers
 * made by named answer with their own name and the path variables they received, so a reply's body
 * shows which route matched and what each variable segment bound to. The cases cover registration
 * errors, path cleaning and decoding before matching, 405 replies with an Allow list, static
 * segments tried before variable ones with backtracking, and how statuses from the not-found
 * handler reach the writer.
 */
#include "hosting/server/path_router.h"

#include <gtest/gtest.h>

#include "hosting/http/async.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/http/path.h"

namespace hosting::server {
namespace {

// A handler that answers with its own name and the path variables it got.
http::Handler named(std::string name) {
  // The name is captured by value so the handler outlives the call to named; variables are
  // appended in path_vars' iteration order, so "/a/b/d" against "/a/:x/d" gives "var x=b".
  return [name](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
    std::string out = name;
    for (const auto& [k, v] : r.path_vars) out += " " + k + "=" + v;
    w.write(out);
    co_return;
  };
}

struct Reply {
  int status;
  std::string body;
  http::Headers headers;
};

// The raw target is kept on the request, while the path comes from parse_request_target, which
// splits off the query and decodes escapes before the router sees it. A MemoryBodyReader is
// attached because handlers may read r.body.
Reply dispatch(const PathRouter& router, std::string method, std::string target) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  auto parsed = http::parse_request_target(target);
  EXPECT_TRUE(parsed) << target;
  r.path = parsed->path;
  r.body = std::make_shared<http::MemoryBodyReader>();
  http::BufferedResponseWriter w;
  // run_blocking drives the dispatch task to its end before the writer's status, body and headers
  // are read back.
  http::run_blocking(router.dispatch(w, r));
  return {w.status(), w.body(), w.headers()};
}

TEST(PathRouter, RegistrationErrors) {
  PathRouter router;
  struct Case {
    std::string method, path, error;
  };
  // The "BREW" case has both a bad method and a bad path, and only the method error comes back,
  // which shows the method is checked before the path.
  const Case cases[] = {
      {"post", "/a", "not a valid http method"},
      {"CONNECT", "/a", "not a valid http method"},
      {"", "/a", "not a valid http method"},
      {"POST", "", "path must begin with '/'"},
      {"POST", "a/b", "path must begin with '/'"},
      {"BREW", "a", "not a valid http method"},  // the method is checked first
  };
  for (const auto& c : cases) {
    auto error = router.handle(c.method, c.path, named("x"));
    ASSERT_TRUE(error) << c.method << " " << c.path;
    EXPECT_EQ(error->text(), c.error);
  }
  EXPECT_FALSE(router.handle("POST", "/tolvaran/clue/add", named("clue")));
  // A second method on the same path is not a duplicate, so duplicates are counted per method and
  // path.
  EXPECT_FALSE(router.handle("GET", "/tolvaran/clue/add", named("get")));
  // "/tolvaran//clue/./add/" cleans to "/tolvaran/clue/add", so it collides with the first POST,
  // and the error names the cleaned path.
  auto dup = router.handle("POST", "/tolvaran//clue/./add/", named("again"));
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->text(), "duplicated item for /tolvaran/clue/add");
}

TEST(PathRouter, MatchesTheCleanedDecodedPathExactly) {
  PathRouter router;
  ASSERT_FALSE(router.handle("POST", "/tolvaran/clue/add", named("clue")));
  ASSERT_FALSE(router.handle("POST", "/tolvaran/infoEmploy/info", named("info")));
  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  // Matching uses the cleaned path: doubled slashes, "." and ".." segments and a trailing slash
  // are removed, ".." above the root stays at the root, the query is ignored and "%2F" turns into
  // a slash. Case still matters, and a prefix or a longer path of a route gives 404.
  const Case cases[] = {
      {"/tolvaran/clue/add", 200, "clue"},
      {"/tolvaran/clue/add/", 200, "clue"},
      {"//tolvaran//clue//add", 200, "clue"},
      {"/tolvaran/./clue/add", 200, "clue"},
      {"/tolvaran/x/../clue/add", 200, "clue"},
      {"/../tolvaran/clue/add", 200, "clue"},
      {"/tolvaran/clue/add?appId=1&x=/y", 200, "clue"},
      {"/tolvaran/clue%2Fadd", 200, "clue"},
      {"/tolvaran/infoEmploy/info", 200, "info"},
      {"/Tolvaran/clue/add", 404, "404 page not found\n"},
      {"/tolvaran/Clue/add", 404, "404 page not found\n"},
      {"/tolvaran", 404, "404 page not found\n"},
      {"/tolvaran/clue", 404, "404 page not found\n"},
      {"/", 404, "404 page not found\n"},
      {"/tolvaran/clue/add/more", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto reply = dispatch(router, "POST", c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  // The default not-found reply also sets a plain-text content type and nosniff.
  auto missing = dispatch(router, "POST", "/nothing");
  EXPECT_EQ(missing.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(missing.headers.get("X-Content-Type-Options"), "nosniff");
}

TEST(PathRouter, OtherMethodsGet405WithAllowAndNoBody) {
  PathRouter router;
  ASSERT_FALSE(router.handle("POST", "/tolvaran/clue/add", named("clue")));
  ASSERT_FALSE(router.handle("PUT", "/tolvaran/both", named("put")));
  ASSERT_FALSE(router.handle("DELETE", "/tolvaran/both", named("delete")));
  // The lowercase "post" does not count as POST, so it also gets 405.
  for (const char* method : {"GET", "HEAD", "PUT", "OPTIONS", "post"}) {
    auto reply = dispatch(router, method, "/tolvaran/clue/add/");
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_EQ(reply.headers.get("Allow"), "POST") << method;
    EXPECT_EQ(reply.body, "") << method;
  }
  // The Allow list holds every method of the path; PUT was registered before DELETE but the list
  // reads "DELETE, PUT", so it does not follow registration order.
  EXPECT_EQ(dispatch(router, "POST", "/tolvaran/both").headers.get("Allow"), "DELETE, PUT");
  // A path no method has is a 404 whatever the method.
  EXPECT_EQ(dispatch(router, "GET", "/unknown").status, 404);
}

TEST(PathRouter, StaticBeforeVariableWithBacktracking) {
  PathRouter router;
  ASSERT_FALSE(router.handle("GET", "/a/b/c", named("static")));
  ASSERT_FALSE(router.handle("GET", "/a/:x/d", named("var")));
  ASSERT_FALSE(router.handle("GET", "/a/:x", named("short")));
  ASSERT_FALSE(router.handle("GET", "/", named("root")));
  EXPECT_EQ(dispatch(router, "GET", "/a/b/c").body, "static");
  // "b" is a static child, but only the variable branch leads on to "d".
  EXPECT_EQ(dispatch(router, "GET", "/a/b/d").body, "var x=b");
  EXPECT_EQ(dispatch(router, "GET", "/a/zz").body, "short x=zz");
  // The static "b" holds no handler, so it cannot end the match; the
  // variable sibling that does hold one takes it.
  EXPECT_EQ(dispatch(router, "GET", "/a/b").body, "short x=b");
  // "/a" only leads to children, and ":x" needs a segment of its own, so there is nothing here to
  // match.
  EXPECT_EQ(dispatch(router, "GET", "/a").status, 404);
  EXPECT_EQ(dispatch(router, "GET", "/").body, "root");
  // Neither the static "b" nor the variable branch continues to "e", so backtracking runs out and
  // the answer is 404.
  EXPECT_EQ(dispatch(router, "GET", "/a/b/e").status, 404);
}

TEST(PathRouter, NotFoundHandlerIsReplaceableAndTheFirstStatusStands) {
  PathRouter router;
  router.set_not_found([](http::ResponseWriter& w, http::Request&) -> http::Task<void> {
    w.header().set("X-Chain", "1");
    w.write_header(410);
    co_return;
  });
  // A custom handler's own status and headers come through, so 410 is possible here, not only 404.
  auto reply = dispatch(router, "GET", "/x");
  EXPECT_EQ(reply.status, 410);
  EXPECT_EQ(reply.headers.get("X-Chain"), "1");

  router.set_not_found(
      [](http::ResponseWriter&, http::Request&) -> http::Task<void> { co_return; });
  // A handler that writes no status still leaves the client with 404.
  EXPECT_EQ(dispatch(router, "GET", "/x").status, 404);
}

// Counts the statuses that reach the server's writer.
class CountingWriter final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return inner.header(); }
  void write_header(int code) override {
    codes.push_back(code);
    inner.write_header(code);
  }
  http::WriteResult write(std::string_view bytes) override { return inner.write(bytes); }

  // inner buffers the whole response, and codes keeps each status that reaches this writer, in
  // order, so the test can see any status the router dropped.
  http::BufferedResponseWriter inner;
  std::vector<int> codes;
};

TEST(PathRouter, OnlyTheNotFoundHandlersFirstStatusGoesThroughAndNotFoundIsTheDefault) {
  struct Case {
    http::Handler reply;
    std::vector<int> codes;
  };
  // The three cases are the default reply, a handler that writes 404 and then 500, and one that
  // writes nothing. Each must leave exactly one code, 404, at the writer: the later 500 never gets
  // through, and a silent handler is followed by a 404.
  const Case cases[] = {
      {not_found_reply(), {404}},
      {[](http::ResponseWriter& w, http::Request&) -> http::Task<void> {
         w.write_header(404);
         w.write_header(500);
         co_return;
       },
       {404}},
      {[](http::ResponseWriter&, http::Request&) -> http::Task<void> { co_return; }, {404}},
  };
  for (const auto& c : cases) {
    PathRouter router;
    ASSERT_FALSE(router.handle("GET", "/a", named("a")));
    router.set_not_found(c.reply);
    http::Request r;
    r.method = "GET";
    r.target = r.path = "/x";
    r.body = std::make_shared<http::MemoryBodyReader>();
    CountingWriter server;
    http::run_blocking(router.dispatch(server, r));
    EXPECT_EQ(server.codes, c.codes);
    EXPECT_EQ(server.inner.status(), 404);
  }
}

}  // namespace
}  // namespace hosting::server
