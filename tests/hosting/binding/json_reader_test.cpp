/*
 * Checks read_json, which turns JSON text into a Value tree or into an error whose text the tests
 * compare exactly. The cases cover key order and repeated keys, and number literals kept as
 * written. They also cover reading only the first value, the decoder's failure messages, the
 * kMaxJsonDepth bound, and very long strings and numbers.
 */
#include "hosting/binding/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace hosting::binding;

// Folds a result into one comparable string: the error text, or "no error" on success, so input
// that parses when it should not shows up as a plain mismatch.
std::string error_of(std::string_view text) {
  auto r = read_json(text);
  return r ? "no error" : r.error().text();
}

TEST(JsonReader, BuildsTheTreeInOrderWithNumbersAsWritten) {
  auto r =
      read_json(R"({"b":[1.50, -0, 1E-7, 12345678901234567890123, 1e400], "a":{"x":null,"y":true},)"
                R"( "s":"caf\u00e9\n\"q\"", "b":false})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Object& top = r->as_map();
  // Five pairs are written but "b" appears twice, so four entries remain and "b" keeps its first
  // position.
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top.entries()[0].first, "b");
  EXPECT_EQ(top.entries()[1].first, "a");

  const Value::List& numbers = top.entries()[0].second.as_list();
  std::vector<std::string> literals;
  for (const Value& n : numbers) {
    ASSERT_TRUE(n.is_number());
    // as_text on a number returns its literal, so "1.50" keeps its trailing zero and 1e400
    // survives although it overflows a double.
    literals.push_back(n.as_text());
  }
  EXPECT_EQ(literals,
            (std::vector<std::string>{"1.50", "-0", "1E-7", "12345678901234567890123", "1e400"}));

  const Object& a = top.find("a")->as_map();
  EXPECT_TRUE(a.find("x")->is_null());
  EXPECT_TRUE(a.find("y")->as_bool());
  EXPECT_EQ(top.find("s")->as_text(), "caf\xc3\xa9\n\"q\"");
  EXPECT_TRUE(top.find("b")->is_bool());  // a repeated key: the later one wins
}

TEST(JsonReader, ReadsOnlyTheFirstValue) {
  struct Case {
    std::string in;
    Value::Kind kind;
    std::string literal;
  } cases[] = {
      {R"({"a":1} trailing {)", Value::Kind::Map, ""},
      {"[1] [2]", Value::Kind::List, ""},
      {"01", Value::Kind::Number, "0"},
      {"12abc", Value::Kind::Number, "12"},
      {"  \"x\"  ,", Value::Kind::Text, "x"},
      {"null null", Value::Kind::Null, ""},
  };
  // "01" reads as 0 and "12abc" as 12: reading stops after the first complete value and ignores
  // what follows, even text that is not JSON.
  for (const auto& c : cases) {
    auto r = read_json(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().text();
    EXPECT_EQ(r->kind(), c.kind) << c.in;
    if (r->is_number() || r->is_text()) {
      EXPECT_EQ(r->as_text(), c.literal) << c.in;
    }
  }
  // Read again to show that the second array is dropped rather than appended: the list has one
  // element.
  auto list = read_json("[1] [2]");
  EXPECT_EQ(list->as_list().size(), 1u);
}

TEST(JsonReader, FailuresCarryTheDecodersMessage) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "incomplete JSON"},
      {"  ", "incomplete JSON"},
      {"{", "incomplete JSON"},
      {R"({"a":)", "incomplete JSON"},
      {"{a}", "syntax error"},
      {"[1,]", "syntax error"},
      {"\"\xff\"", "syntax error"},      // invalid UTF-8 is refused
      {"\"\xc0\xaf\"", "syntax error"},  // so is an overlong encoding
      {R"("\ud800")", "syntax error"},   // and a lone surrogate escape
      {"1e99999999999999999999", "exponent overflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.in), c.want) << c.in;
}

TEST(JsonReader, BoundsNestingDepth) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Exactly kMaxJsonDepth nested arrays parse, and one more fails.
  EXPECT_TRUE(read_json(nested(kMaxJsonDepth)).ok());
  EXPECT_EQ(error_of(nested(kMaxJsonDepth + 1)), "too deep: nesting exceeds 1000 levels");
  // Far deeper input is refused just the same, without exhausting the stack.
  EXPECT_EQ(error_of(std::string(1'000'000, '[')), "too deep: nesting exceeds 1000 levels");
  EXPECT_EQ(error_of(std::string(1'000'000, '{').insert(1, "\"a\":")), "syntax error");
}

TEST(JsonReader, LargeStringsAndNumbersArriveWhole) {
  std::string big(10 * 1024 * 1024, 'x');
  big[5] = '\\';  // escapes make the parser hand the text over in pieces
  big[6] = 'n';
  auto r = read_json("[\"" + big + "\"]");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const std::string& got = r->as_list()[0].as_text();
  // The two-character escape \n decodes to one byte, so the text is one byte shorter than the
  // input.
  EXPECT_EQ(got.size(), big.size() - 1);
  EXPECT_EQ(got.substr(0, 7), "xxxxx\nx");

  std::string digits(1024 * 1024, '7');
  auto n = read_json(digits + ".5e-3");
  ASSERT_TRUE(n.ok()) << n.error().text();
  EXPECT_EQ(n->as_text(), digits + ".5e-3");
}

}  // namespace
