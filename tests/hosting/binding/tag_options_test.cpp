/*
 * Tests the parsing of field tags: splitting into segments, the key and its named options, lists
 * of allowed values and numeric ranges. It also checks the exact error text for each malformed
 * option. Segments are split first, and the other parsers work on the segments.
 */
#include "hosting/binding/tag_options.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace hosting::binding;
using Texts = std::vector<std::string>;

// A bracket group ends at its first closing bracket of either kind. Spaces around segments are
// trimmed, and one trailing empty segment is dropped.
TEST(TagSegments, CommasOutsideBracketsAndEscapes) {
  struct Case {
    std::string in;
    Texts want;
  } cases[] = {
      {"a,b", {"a", "b"}},
      {" a , b ", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},
      {",", {""}},
      {"a,[x,y],b", {"a", "[x,y]", "b"}},
      {"a,(x,y],b", {"a", "(x,y]", "b"}},
      {"a,[x,(y],z]", {"a", "[x,(y]", "z]"}},  // no nesting count
      {R"(a\,b,c)", {"a,b", "c"}},
      {R"(a,[x\,y])", {"a", R"([x\,y])"}},  // backslashes stay inside a group
      {R"(a\)", {"a"}},
  };
  // An escaped comma loses its backslash outside a group but keeps it inside one, and a lone
  // trailing backslash disappears.
  for (const auto& c : cases) EXPECT_EQ(split_segments(c.in), c.want) << c.in;
}

// The first segment is the key, with tabs and spaces trimmed. Each later segment is a flag or a
// name=value option.
TEST(TagOptionsParsing, KeyAndOptions) {
  auto tag = parse_tag("Field", "\t mode , default = pro ,options=dev|test,optional,omitempty");
  ASSERT_TRUE(tag.ok());
  EXPECT_EQ(tag->key, "mode");
  EXPECT_TRUE(tag->has_options);
  EXPECT_EQ(tag->default_value, "pro");
  EXPECT_EQ(tag->allowed, (Texts{"dev", "test"}));
  EXPECT_TRUE(tag->optional);
  EXPECT_FALSE(tag->optional_dependency);

  auto bare = parse_tag("Field", "   ");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->key, "");
  EXPECT_FALSE(bare->has_options);

  // The option value "!other " comes back trimmed as "!other".
  auto special = parse_tag("Field", "k,inherit,string,env=HOME,optional=!other ");
  ASSERT_TRUE(special.ok());
  EXPECT_TRUE(special->inherit);
  EXPECT_TRUE(special->as_text);
  EXPECT_EQ(special->env, "HOME");
  EXPECT_EQ(special->optional_dependency, "!other");
}

// In the bracket form, values are split on commas, one inner pair of parentheses is stripped and
// each value is trimmed. The pipe form keeps spaces and a trailing empty value.
TEST(TagOptionsParsing, AllowedValues) {
  EXPECT_EQ(parse_allowed_values("[console,file,volume]"), (Texts{"console", "file", "volume"}));
  EXPECT_EQ(parse_allowed_values("[( a , b )]"), (Texts{"a", "b"}));
  EXPECT_EQ(parse_allowed_values("dev| test|"), (Texts{"dev", " test", ""}));
  EXPECT_EQ(parse_allowed_values(""), Texts{});
  EXPECT_EQ(format_allowed_values({"dev", "test", "rt"}), "[dev test rt]");
}

// Square brackets include their bound and parentheses exclude it. An empty bound leaves that side
// open up to the double maximum.
TEST(TagOptionsParsing, Ranges) {
  constexpr double kMax = std::numeric_limits<double>::max();
  auto r = parse_range("[0:1000]");
  ASSERT_TRUE(r.ok());
  for (double v : {0.0, 1000.0, 500.5}) EXPECT_TRUE(r->contains(v)) << v;
  for (double v : {-1.0, 1000.5}) EXPECT_FALSE(r->contains(v)) << v;

  auto open = parse_range("(0:]");
  ASSERT_TRUE(open.ok());
  EXPECT_FALSE(open->contains(0));
  EXPECT_TRUE(open->contains(kMax));

  auto point = parse_range("[5:5]");
  ASSERT_TRUE(point.ok());
  EXPECT_TRUE(point->contains(5));

  auto lower = parse_range("[:1.5)");
  ASSERT_TRUE(lower.ok());
  EXPECT_TRUE(lower->contains(-kMax));
  EXPECT_FALSE(lower->contains(1.5));

  // A range needs at least one bound and lower ≤ upper. Equal bounds need both ends closed. Every
  // malformed shape gets the same generic message.
  for (const char* bad :
       {"", "[", "[:]", "0:1", "[0:1", "{0:1}", "[1:0]", "(5:5]", "[5:5)", "[0:1:2]", "[01]"}) {
    auto b = parse_range(bad);
    ASSERT_FALSE(b.ok()) << bad;
    EXPECT_EQ(b.error().text(), "wrong number range setting") << bad;
  }
  // A bound that is not a number reports the number parser's own error instead of the generic one.
  EXPECT_EQ(parse_range("[x:1]").error().text(), R"(parsing "x": invalid syntax)");
}

// Each value option needs exactly one '='. "optional" has its own message, and a bad range gives
// the range error without a field name.
TEST(TagOptionsParsing, MalformedOptions) {
  struct Case {
    std::string tag, want;
  } cases[] = {
      {"k,optional=a=b", R"(field "Level" has wrong optional)"},
      {"k,default=a=b", R"(field "Level" has wrong tag value "default")"},
      {"k,default", R"(field "Level" has wrong tag value "default")"},
      {"k,options", R"(field "Level" has wrong tag value "options")"},
      {"k,env=A=B", R"(field "Level" has wrong tag value "env")"},
      {"k,range", R"(field "Level" has wrong tag value "range")"},
      {"k,range=[1:0]", "wrong number range setting"},
  };
  for (const auto& c : cases) {
    auto tag = parse_tag("Level", c.tag);
    ASSERT_FALSE(tag.ok()) << c.tag;
    EXPECT_EQ(tag.error().text(), c.want) << c.tag;
  }
}

}  // namespace
