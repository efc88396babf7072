/*
 * Checks the path helpers against fixed tables: clean_path's lexical normalisation, that
 * is_clean_path agrees with it, unescape_path's decoding and error text, and parse_request_target
 * through both its returning and its string-filling overloads.
 */
#include "hosting/http/path.h"

#include <gtest/gtest.h>

namespace hosting::http {
namespace {

TEST(CleanPath, FollowsTheLexicalRules) {
  // Each pair is input then expected output. For example "/../a/../../b": ".." at the root stays
  // at the root, "a/.." cancels, the second ".." is dropped again at the root, which leaves "/b".
  // Relative paths keep leading "..", so "a/../.." gives "..".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/tolvaran/clue/add", "/tolvaran/clue/add"},
      {"/tolvaran/clue/add/", "/tolvaran/clue/add"},
      {"/tolvaran//clue///add", "/tolvaran/clue/add"},
      {"/tolvaran/./clue/add", "/tolvaran/clue/add"},
      {"/tolvaran/x/../clue/add", "/tolvaran/clue/add"},
      {"/..", "/"},
      {"/../a/../../b", "/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../..", "/"},
      {"/./", "/"},
      {"a/b", "a/b"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../a/../..", "../.."},
      {"./a/", "a"},
  };
  // The input is streamed into the message so that a failure names its case.
  for (const auto& [in, want] : cases) EXPECT_EQ(clean_path(in), want) << "input " << in;
}

// The router skips cleaning when is_clean_path holds, so it must never hold
// for a path that cleaning would change.
TEST(CleanPath, IsCleanOnlyWhenCleaningChangesNothing) {
  for (std::string_view path :
       {"/", "/a", "/tolvaran/clue/add", "/a.b/..c/.d", "", "//", "/a/", "/a//b", "/./a", "/a/.",
        "/a/..", "/../a", "a/b", ".", "..", "/a/b/", "/..."}) {
    const bool clean = is_clean_path(path);
    // The expected value holds only for an absolute path that clean_path leaves unchanged. "a/b"
    // is unchanged but not absolute, so it must not count as clean. "/..." is a plain name and
    // stays clean.
    EXPECT_EQ(clean, !path.empty() && path.front() == '/' && clean_path(path) == path) << path;
  }
}

TEST(UnescapePath, DecodesEscapesAndRejectsBadOnes) {
  EXPECT_EQ(unescape_path("/tolvaran/clue%2Fadd").value(), "/tolvaran/clue/add");
  // '+' stays literal in a path, while %20 becomes a space.
  EXPECT_EQ(unescape_path("/a+b%20c%41").value(), "/a+b cA");
  // Hex digits are accepted in either case.
  EXPECT_EQ(unescape_path("%e4%B8%ad").value(), "\xe4\xb8\xad");
  for (std::string_view bad : {"/a%zz", "/a%", "/a%4", "%g0"}) {
    auto r = unescape_path(bad);
    ASSERT_FALSE(r) << bad;
    // rfind with position 0 matches only at the start, so this checks the message prefix.
    EXPECT_EQ(r.error().text().rfind("invalid URL escape \"%", 0), 0u) << r.error().text();
  }
  // The message quotes the '%' and the two characters after it.
  EXPECT_EQ(unescape_path("/a%zz").error().text(), "invalid URL escape \"%zz\"");
}

TEST(ParseRequestTarget, SplitsPathAndQueryInEveryForm) {
  struct Case {
    std::string_view target, path, query;
  };
  const Case cases[] = {
      {"/a/b?x=1&y=%20", "/a/b", "x=1&y=%20"},
      {"/a%3Fb?c?d", "/a?b", "c?d"},
      {"/", "/", ""},
      {"*", "*", ""},
      {"http://example.com/a/b?q", "/a/b", "q"},
      {"HTTPS://example.com:8443", "", ""},
      {"http://example.com?q=1", "", "q=1"},
  };
  // The form that fills existing strings must overwrite what they held.
  std::string path = "/left/over/from/before";
  std::string query = "old=1";
  for (const auto& c : cases) {
    auto r = parse_request_target(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->path, c.path) << c.target;
    EXPECT_EQ(r->raw_query, c.query) << c.target;
    // Both overloads run on every target and must agree.
    ASSERT_TRUE(parse_request_target(c.target, path, query)) << c.target;
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
  // These fail for a missing leading '/', an empty target, a scheme starting with a digit, a
  // scheme without "//", and a bad escape in the path even when a query follows.
  for (std::string_view bad : {"abc", "", "1http://x/", "http:/x", "/a%zz?q"}) {
    EXPECT_FALSE(parse_request_target(bad)) << bad;
    EXPECT_FALSE(parse_request_target(bad, path, query)) << bad;
  }
}

}  // namespace
}  // namespace hosting::http
