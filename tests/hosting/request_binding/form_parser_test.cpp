/*
 * Tests form parsing. parse_urlencoded splits a&b pairs, decodes + and %XX, and keeps the first
 * value of each name; given no FormValues, it only checks the text. parse_form reads an urlencoded
 * body for non-GET requests with that Content-Type, up to kMaxFormBodyBytes, then reads the query.
 * It prefixes failures with their source. request_fixture builds the requests and tracks how much
 * of the body was read.
 */
#include "hosting/request_binding/form_parser.h"

#include <gtest/gtest.h>

#include "tests/hosting/request_binding/request_fixture.h"

namespace hosting::request_binding {
namespace {

using binding::Value;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using request_fixture::body_of;
using request_fixture::post;
using request_fixture::run;

// For example, "a+b=c%20d%2B" gives name "a b" and value "c d+", and "flag" without '=' has an
// empty value. Empty segments are skipped and the second a is dropped. Only the first '=' splits,
// so b is "x=y".
TEST(ParseUrlencoded, DecodesPairsKeepingTheFirstValueOfEachName) {
  struct Case {
    const char* in;
    Pairs want;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},         {"a+b=c%20d%2B", {{"a b", "c d+"}}},
      {"flag&=v", {{"flag", ""}, {"", "v"}}},        {"&&a=1&", {{"a", "1"}}},
      {"a=1&a=2&b=x=y", {{"a", "1"}, {"b", "x=y"}}}, {"", {}},
  };
  for (const auto& c : cases) {
    FormValues form;
    ASSERT_EQ(parse_urlencoded(c.in, &form), std::nullopt) << c.in;
    EXPECT_EQ(form.entries(), c.want) << c.in;
  }
}

// The error quotes the escape as far as it reaches, so "%4" at the end of the input shows as is.
TEST(ParseUrlencoded, RefusesBadEscapesAndSemicolons) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"a=%zz", "invalid URL escape \"%zz\""},
      {"a=1&b=%4", "invalid URL escape \"%4\""},
      {"%g1=x", "invalid URL escape \"%g1\""},
      {"a=1;b=2", "invalid semicolon separator"},
  };
  for (const auto& c : cases) {
    FormValues form;
    Status got = parse_urlencoded(c.in, &form);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(got->text(), c.error) << c.in;
    // With a null form the text is only checked, and the same errors come back.
    EXPECT_TRUE(parse_urlencoded(c.in, nullptr)) << "checking alone must fail too: " << c.in;
  }
}

TEST(FormValues, MapLeavesOutNamesWhoseFirstValueIsEmpty) {
  FormValues form;
  // a's first value is empty, and the later a=2 does not replace it. c has no '=', so its value is
  // empty too.
  ASSERT_EQ(parse_urlencoded("a=&a=2&b=3&c", &form), std::nullopt);
  Value map = form.to_map();
  ASSERT_TRUE(map.is_map());
  EXPECT_EQ(map.as_map().find("a"), nullptr);
  EXPECT_EQ(map.as_map().find("c"), nullptr);
  ASSERT_NE(map.as_map().find("b"), nullptr);
  EXPECT_EQ(map.as_map().find("b")->as_text(), "3");
}

TEST(ParseForm, ReadsUrlencodedBodiesBeforeTheQuery) {
  auto r = post("q=body&x=1", {{"Content-Type", "application/x-www-form-urlencoded"}});
  r.raw_query = "q=query&y=2";
  FormValues form;
  ASSERT_EQ(run(parse_form(r, &form)), std::nullopt);
  // The body is read first, so its q wins over the query's; y comes only from the query.
  EXPECT_EQ(form.entries(), (Pairs{{"q", "body"}, {"x", "1"}, {"y", "2"}}));
  EXPECT_TRUE(body_of(r).drained());
}

TEST(ParseForm, LeavesOtherBodiesAndOtherMethodsUnread) {
  auto json = post("a=1", {{"Content-Type", "application/json"}});
  auto get = post("a=1", {{"Content-Type", "application/x-www-form-urlencoded"}});
  get.method = "GET";
  auto untyped = post("a=1");
  for (auto* r : {&json, &get, &untyped}) {
    FormValues form;
    ASSERT_EQ(run(parse_form(*r, &form)), std::nullopt);
    EXPECT_EQ(form.size(), 0u);
    // handed_out of 0 shows that the body was not read at all.
    EXPECT_EQ(body_of(*r).handed_out(), 0u);
  }
}

TEST(ParseForm, FailuresNameTheirSource) {
  const std::string form_type = "application/x-www-form-urlencoded";
  auto bad_query = post("");
  bad_query.raw_query = "a=%zz";
  auto bad_body = post("a=%zz", {{"Content-Type", form_type}});
  auto bad_type = post("{}", {{"Content-Type", "application/json; charset"}});
  auto get_bad_type = post("", {{"Content-Type", "application/json; charset"}});
  get_bad_type.method = "GET";
  struct Case {
    request_fixture::Request* r;
    std::optional<std::string> error;
  } cases[] = {
      {&bad_query, "malformed query: invalid URL escape \"%zz\""},
      {&bad_body, "malformed form body: invalid URL escape \"%zz\""},
      {&bad_type, "malformed Content-Type \"application/json; charset\": malformed parameter"},
      {&get_bad_type, std::nullopt},
  };
  // A query or body error is prefixed with its source, and a bad Content-Type parameter is
  // reported with the header value. A GET never parses its Content-Type, so it has no error.
  for (const auto& c : cases) {
    Status got = run(parse_form(*c.r, nullptr));
    EXPECT_EQ(got ? std::optional(got->text()) : std::nullopt, c.error);
  }
}

TEST(ParseForm, UrlencodedBodyIsLimitedToTenMebibytes) {
  const std::string form_type = "application/x-www-form-urlencoded";
  // "a=" plus limit-2 bytes makes the body exactly kMaxFormBodyBytes long, which still fits.
  std::string at_limit = "a=" + std::string(kMaxFormBodyBytes - 2, 'x');
  auto fits = post(at_limit, {{"Content-Type", form_type}});
  EXPECT_EQ(run(parse_form(fits, nullptr)), std::nullopt);

  auto over = post(at_limit + "xxxxxxxx", {{"Content-Type", form_type}});
  Status got = run(parse_form(over, nullptr));
  ASSERT_TRUE(got);
  // 10485760 is 10 * 1024 * 1024.
  EXPECT_EQ(got->text(), "form body larger than 10485760 bytes");
  // The reader stops one byte past the limit, enough to know the body is too large without reading
  // the other seven bytes.
  EXPECT_EQ(body_of(over).handed_out(), kMaxFormBodyBytes + 1);
}

TEST(ParseForm, BodyReadErrorsPassUnchanged) {
  auto r = post("", {{"Content-Type", "application/x-www-form-urlencoded"}});
  // A body that yields "a=1" and then fails with "unexpected EOF".
  r.body = std::make_shared<request_fixture::ScriptedBody>(std::vector<std::string>{"a=1"},
                                                           "unexpected EOF");
  Status got = run(parse_form(r, nullptr));
  ASSERT_TRUE(got);
  // The reader's error comes back as is, with no "malformed form body" prefix.
  EXPECT_EQ(got->text(), "unexpected EOF");
}

}  // namespace
}  // namespace hosting::request_binding
