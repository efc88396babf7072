/*
 * Tests request_from_head, which turns a parsed request head (method, target, version, header
 * lines, chunked flag, declared length) into a Request, returning nullopt when it accepts and an
 * HTTP status code when it refuses. The local Head type holds the strings and vectors that a
 * RequestHead is built from. Each test sets fields on a Head, calls view() and passes the result
 * with an empty Request. Cases cover header canonicalisation and order, how the content length is
 * set, and refusals for the target, the Host value and the Transfer-Encoding list.
 */
#include "hosting/http/request_head.h"

#include <gtest/gtest.h>

#include <vector>

namespace hosting::http {
namespace {

// The defaults give a POST whose path and query both carry escapes, so FillsTheRequest only has to
// set the fields and the length.
struct Head {
  std::string method = "POST";
  std::string target = "/a%20b/c?x=1%202&y";
  int version = 11;
  std::vector<HeaderLine> fields;
  bool chunked = false;
  std::optional<std::uint64_t> length;

  // Built at the call, after a test has changed h, so the head carries every change made to the
  // members.
  RequestHead view() const { return {method, target, version, fields, chunked, length}; }
};

TEST(RequestFromHead, FillsTheRequest) {
  Head h;
  h.fields = {{"host", "example.com:8080"},
              {"content-type", "application/json"},
              {"X-Tag", "a"},
              {"x-tag", "b"}};
  h.length = 12;
  Request r;
  ASSERT_EQ(request_from_head(h.view(), r), std::nullopt);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/a%20b/c?x=1%202&y");
  // The path is the target up to '?' with %20 decoded: "/a%20b/c" becomes "/a b/c", while
  // raw_query keeps its escapes as sent.
  EXPECT_EQ(r.path, "/a b/c");
  EXPECT_EQ(r.raw_query, "x=1%202&y");
  EXPECT_EQ(r.version, 11);
  EXPECT_EQ(r.content_length, 12u);
  // Canonical names, arrival order, repeated names kept.
  ASSERT_EQ(r.headers.size(), 4u);
  // Lowercase "host" comes out as "Host" and "content-type" as "Content-Type", in the order the
  // lines arrived.
  EXPECT_EQ(r.headers.entries()[0], (Headers::Entry{"Host", "example.com:8080"}));
  EXPECT_EQ(r.headers.entries()[1].first, "Content-Type");
  // "X-Tag" and "x-tag" fold to one name, and both values are kept in arrival order rather than
  // the second replacing the first.
  EXPECT_EQ(r.headers.values("X-Tag"), (std::vector<std::string_view>{"a", "b"}));
}

TEST(RequestFromHead, DeclaredLength) {
  struct Case {
    const char* name;
    bool chunked;
    std::optional<std::uint64_t> length;
    std::optional<std::uint64_t> want;
  };
  // want is the resulting content_length: no length and no chunking gives 0, a declared 5 gives 5,
  // and chunked leaves it unset because the size is not known until the body ends.
  const Case cases[] = {
      {"no body", false, std::nullopt, 0},
      {"content length", false, 5, 5},
      {"chunked: unknown in advance", true, std::nullopt, std::nullopt},
  };
  for (const auto& tc : cases) {
    Head h;
    h.fields = {{"Host", "h"}};
    // The Transfer-Encoding line is added together with the chunked flag so the fields and the
    // flag describe the same request.
    if (tc.chunked) h.fields.push_back({"Transfer-Encoding", "chunked"});
    h.chunked = tc.chunked;
    h.length = tc.length;
    Request r;
    ASSERT_EQ(request_from_head(h.view(), r), std::nullopt) << tc.name;
    EXPECT_EQ(r.content_length, tc.want) << tc.name;
  }
}

TEST(RequestFromHead, Refusals) {
  struct Case {
    const char* name;
    int version;
    std::string target;
    std::vector<HeaderLine> fields;
    bool chunked;
    // The status request_from_head should return, with nullopt meaning the request is accepted.
    std::optional<int> want;
  };
  const std::vector<HeaderLine> host{{"Host", "h"}};
  // "*" and absolute-form targets pass, but a relative "a" gets 400. A missing Host is refused
  // only in 1.1, while two Host lines are refused in any version even when they are equal. An
  // empty host or empty port passes, and brackets are accepted only around an IP literal. chunked
  // must close the coding list: "gzip" alone gets 400, and codings before chunked get 501. A bad
  // Host is reported before any coding problem.
  const Case cases[] = {
      {"plain request", 11, "/", host, false, std::nullopt},
      {"server-wide target", 11, "*", host, false, std::nullopt},
      {"absolute-form target", 11, "http://h/a", host, false, std::nullopt},
      {"relative target", 11, "a", host, false, 400},
      {"bad escape", 11, "/a%zz", host, false, 400},
      // Host rules
      {"no host in 1.1", 11, "/", {}, false, 400},
      {"no host in 1.0", 10, "/", {}, false, std::nullopt},
      {"two hosts", 11, "/", {{"Host", "a"}, {"host", "b"}}, false, 400},
      {"two hosts in 1.0", 10, "/", {{"Host", "a"}, {"Host", "a"}}, false, 400},
      {"host name in any case", 11, "/", {{"HOST", "a"}}, false, std::nullopt},
      {"empty host", 11, "/", {{"Host", ""}}, false, std::nullopt},
      {"ipv6 literal and port", 11, "/", {{"Host", "[::1]:80"}}, false, std::nullopt},
      {"sub-delims and escapes",
       11,
       "/",
       {{"Host", "a-b.c_d~%41!$&'()*+,;="}},
       false,
       std::nullopt},
      {"host with a space", 11, "/", {{"Host", "a b"}}, false, 400},
      {"host with a slash", 11, "/", {{"Host", "a/b"}}, false, 400},
      {"host with user information", 11, "/", {{"Host", "u@h"}}, false, 400},
      {"host with a control", 11, "/", {{"Host", "a\x01"}}, false, 400},
      {"host and port", 11, "/", {{"Host", "h:80"}}, false, std::nullopt},
      {"empty port", 11, "/", {{"Host", "h:"}}, false, std::nullopt},
      {"ipv4 and port", 11, "/", {{"Host", "127.0.0.1:8080"}}, false, std::nullopt},
      {"ipv6 literal", 11, "/", {{"Host", "[2001:db8::a]"}}, false, std::nullopt},
      {"ipv4-mapped literal", 11, "/", {{"Host", "[::ffff:1.2.3.4]:1"}}, false, std::nullopt},
      {"future ip literal", 11, "/", {{"Host", "[v1.a:b]:80"}}, false, std::nullopt},
      {"port with letters", 11, "/", {{"Host", "x:ab"}}, false, 400},
      {"two colons", 11, "/", {{"Host", "x:1:2"}}, false, 400},
      {"bare ipv6", 11, "/", {{"Host", "::1"}}, false, 400},
      {"unclosed bracket", 11, "/", {{"Host", "[::1"}}, false, 400},
      {"stray closing bracket", 11, "/", {{"Host", "::1]"}}, false, 400},
      {"bracket inside a name", 11, "/", {{"Host", "a[::1]"}}, false, 400},
      {"text after the literal", 11, "/", {{"Host", "[::1]x"}}, false, 400},
      {"bad port after the literal", 11, "/", {{"Host", "[::1]:8a"}}, false, 400},
      {"name in brackets", 11, "/", {{"Host", "[example]"}}, false, 400},
      {"empty brackets", 11, "/", {{"Host", "[]"}}, false, 400},
      {"bad escape in host", 11, "/", {{"Host", "a%4g"}}, false, 400},
      {"cut escape in host", 11, "/", {{"Host", "a%4"}}, false, 400},
      // Transfer-Encoding
      {"chunked", 11, "/", {{"Host", "h"}, {"Transfer-Encoding", "chunked"}}, true, std::nullopt},
      {"chunked with parameters and case",
       11,
       "/",
       {{"Host", "h"}, {"transfer-encoding", " Chunked ; x=1 "}},
       true,
       std::nullopt},
      {"coding that cannot delimit the body",
       11,
       "/",
       {{"Host", "h"}, {"Transfer-Encoding", "gzip"}},
       false,
       400},
      {"coding under chunked",
       11,
       "/",
       {{"Host", "h"}, {"Transfer-Encoding", "gzip, chunked"}},
       true,
       501},
      {"coding under chunked, two fields",
       11,
       "/",
       {{"Host", "h"}, {"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}},
       true,
       501},
      {"empty list members are skipped",
       11,
       "/",
       {{"Host", "h"}, {"Transfer-Encoding", ", chunked"}},
       true,
       std::nullopt},
      // The framing check comes before the coding check.
      {"unknown coding, not chunked",
       11,
       "/",
       {{"Host", "h"}, {"Transfer-Encoding", "br"}},
       false,
       400},
      {"bad host wins over codings",
       11,
       "/",
       {{"Host", "a b"}, {"Transfer-Encoding", "gzip"}},
       false,
       400},
  };
  // The method is fixed to GET because it plays no part in these checks, and the length is left
  // unset, so only the case's version, target, fields and flag vary.
  for (const auto& tc : cases) {
    Head h;
    h.method = "GET";
    h.version = tc.version;
    h.target = tc.target;
    h.fields = tc.fields;
    h.chunked = tc.chunked;
    Request r;
    EXPECT_EQ(request_from_head(h.view(), r), tc.want) << tc.name;
  }
}

}  // namespace
}  // namespace hosting::http
