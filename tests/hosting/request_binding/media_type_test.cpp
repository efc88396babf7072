/*
 * Drives parse_media_type with well-formed and malformed Content-Type values. It checks the
 * lowercased type, the parameters in their order, and the exact error text of each refusal.
 */
#include "hosting/request_binding/media_type.h"

#include <gtest/gtest.h>

namespace hosting::request_binding {
namespace {

TEST(MediaType, ReadsTypeAndParameters) {
  // Mixed-case input shows that the type and parameter names come back lowercased. The quoted
  // boundary keeps its space, semicolon and escaped quote, and an empty quoted value is kept as an
  // empty parameter.
  struct Case {
    const char* in;
    const char* type;
    std::vector<std::pair<std::string, std::string>> params;
  } cases[] = {
      {"application/json", "application/json", {}},
      {"Application/JSON; Charset=utf-8", "application/json", {{"charset", "utf-8"}}},
      {" multipart/form-data ;boundary = \"a b;\\\"c\" ",
       "multipart/form-data",
       {{"boundary", "a b;\"c"}}},
      {"text/plain;", "text/plain", {}},
      {"form-data; name=\"f\"; filename=\"\"", "form-data", {{"name", "f"}, {"filename", ""}}},
  };
  for (const auto& c : cases) {
    auto got = parse_media_type(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().text();
    EXPECT_EQ(got->type, c.type) << c.in;
    EXPECT_EQ(got->params, c.params) << c.in;
  }
}

TEST(MediaType, RefusesMalformedValues) {
  // The last case shows that parameter names are compared after lowercasing, so a and A count as
  // the same name given twice.
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"", "no media type"},
      {"/json", "no media type"},
      {"text/", "expected a subtype after \"/\""},
      {"text/plain x", "unexpected \"x\" after the media type"},
      {"application/json; charset", "malformed parameter"},
      {"application/json; =x", "malformed parameter"},
      {"application/json; a=", "malformed parameter"},
      {"application/json;; a=b", "malformed parameter"},
      {"multipart/form-data; boundary=\"abc", "unterminated quoted parameter value"},
      {"text/plain; a=1; A=2", "duplicate parameter \"a\""},
  };
  for (const auto& c : cases) {
    auto got = parse_media_type(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().text(), c.error) << c.in;
  }
}

}  // namespace
}  // namespace hosting::request_binding
