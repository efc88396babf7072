/*
 * Checks toml_to_json: TOML text becomes one line of JSON ending in a newline, with keys in file
 * order, floats in plain decimal and dates as text. Errors carry the TOML reader's message and
 * position, inf and nan are refused, and a document nesting past 1000 levels is refused before the
 * reader parses it, counting only dots that separate keys.
 */
#include "hosting/configload/toml_to_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "hosting/common/quote.h"

namespace hosting::configload {
namespace {

using ::testing::HasSubstr;

// One TOML input and the JSON it must give.
struct Case {
  std::string toml;
  std::string json;  // without the trailing newline
};

// gtest prints a failing parameter with this PrintTo; quoting the TOML keeps its newlines on one
// line of output.
void PrintTo(const Case& c, std::ostream* os) { *os << quote(c.toml); }

class TomlToJson : public ::testing::TestWithParam<Case> {};

TEST_P(TomlToJson, Converts) {
  auto json = toml_to_json(GetParam().toml);
  ASSERT_TRUE(json.ok()) << json.error().text();
  EXPECT_EQ(json.value(), GetParam().json + "\n");
}

// An empty document gives {}, and each [[keys]] table becomes one object in the keys array.
INSTANTIATE_TEST_SUITE_P(
    Values, TomlToJson,
    ::testing::Values(
        // Keys in file order, not sorted.
        Case{"Name = \"svc\"\nPort = 8888\n[Log]\nMode = \"file\"\n[DevServer]\n",
             R"({"Name":"svc","Port":8888,"Log":{"Mode":"file"},"DevServer":{}})"},
        Case{"zeta = 1\nalpha = 2\n[mid]\nx = 1\n[aa.bb]\ny = 2\n",
             R"({"zeta":1,"alpha":2,"mid":{"x":1},"aa":{"bb":{"y":2}}})"},
        // Floats in their shortest plain decimal form.
        Case{"a = 8888.0\nb = 0.5\nc = 1e3\nd = -2.50\ne = 1e21\nf = 1.5e-7\ng = 0x1F\n",
             R"({"a":8888,"b":0.5,"c":1000,"d":-2.5,"e":1000000000000000000000,)"
             R"("f":0.00000015,"g":31})"},
        Case{"a = true\nb = [\"x\", 1, false]\nc = { d = \"e\" }\n",
             R"({"a":true,"b":["x",1,false],"c":{"d":"e"}})"},
        Case{"[[keys]]\nf = \"a\"\n[[keys]]\nf = \"b\"\n", R"({"keys":[{"f":"a"},{"f":"b"}]})"},
        // Dates and times become their text.
        Case{"d = 2024-01-02\nt = 10:20:30\n", R"({"d":"2024-01-02","t":"10:20:30"})"},
        // Strings are escaped for JSON; quoted keys keep their dots.
        Case{"\"a.b\" = 'q\"\\'\nc = \"\\u0001\\n\"\n", R"({"a.b":"q\"\\","c":"\u0001\n"})"},
        Case{"", "{}"}));

TEST(TomlToJsonErrors, CarriesTheReadersMessageAndPosition) {
  auto json = toml_to_json("a = 1\na = 2\n");
  ASSERT_FALSE(json.ok());
  // Column 5 is where the value 2 sits on the second line, the one that defines a again.
  EXPECT_EQ(json.error().text(),
            "Error while parsing key-value pair: cannot redefine existing integer 'a' (at line 2, "
            "column 5)");
}

TEST(TomlToJsonErrors, RefusesNumbersWithoutJsonForm) {
  // Both are valid TOML floats, but JSON has no literal for either.
  for (const char* toml : {"a = inf\n", "a = nan\n"}) {
    auto json = toml_to_json(toml);
    ASSERT_FALSE(json.ok()) << toml;
    EXPECT_THAT(json.error().text(), HasSubstr("has no JSON form"));
  }
}

// The TOML reader itself has no bound on dotted-key nesting and overflows
// the stack on a few tens of thousands of levels.
TEST(TomlToJsonErrors, RefusesDeepNestingBeforeTheReaderSeesIt) {
  // parts is a followed by 50000 more .a segments, far past the 1000-level bound.
  std::string parts = "a";
  for (int i = 0; i < 50000; ++i) parts += ".a";
  // The bound is met as a table header, a dotted key, a key inside an inline table, and last as a
  // header and a key below it that each hold 600 dots, fewer than 1000 alone but more together.
  for (const std::string& toml :
       {"[" + parts + "]\n", parts + " = 1\n", "x = { " + parts + " = 1 }\n",
        "[" + parts.substr(0, 1200) + "]\n" + parts.substr(0, 1200) + " = 1\n"}) {
    auto json = toml_to_json(toml);
    ASSERT_FALSE(json.ok());
    EXPECT_EQ(json.error().text(), "toml: document nests deeper than 1000 levels");
  }
}

TEST(TomlToJsonErrors, CountsNoDotsInsideStringsCommentsOrValues) {
  // 5000 dots sit in a comment, a quoted key, a literal string and a multi-line string, and 3000
  // more inside float values; none of them count toward depth, so the document converts.
  std::string dots(5000, '.');
  std::string floats = "[";
  for (int i = 0; i < 3000; ++i) floats += "1.5, ";
  floats += "2.5]";
  auto json = toml_to_json("# " + dots + "\n\"" + dots + "\" = '" + dots + "'\nm = \"\"\"\n" +
                           dots + "\"\"\"\nf = " + floats + "\nv = 1.25\n");
  ASSERT_TRUE(json.ok()) << json.error().text();
  // v is the last key, so its value closes the object.
  EXPECT_THAT(json.value(), HasSubstr(",\"v\":1.25}"));
}

}  // namespace
}  // namespace hosting::configload
