#include "hosting/configload/yaml_to_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "hosting/common/quote.h"
#include "tests/hosting/configload/alias_bomb.h"

namespace hosting::configload {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Case {
  std::string yaml;
  std::string json;  // without the trailing newline
};

void PrintTo(const Case& c, std::ostream* os) { *os << quote(c.yaml); }

class YamlToJson : public ::testing::TestWithParam<Case> {};

TEST_P(YamlToJson, Converts) {
  auto json = yaml_to_json(GetParam().yaml);
  ASSERT_TRUE(json.ok()) << json.error().text();
  EXPECT_EQ(json.value(), GetParam().json + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Yaml11Scalars, YamlToJson,
    ::testing::Values(
        // Booleans, in every listed spelling; other spellings are text.
        Case{"[y, Y, yes, Yes, YES, true, True, TRUE, on, On, ON]",
             "[true,true,true,true,true,true,true,true,true,true,true]"},
        Case{"[n, N, no, No, NO, false, False, FALSE, off, Off, OFF]",
             "[false,false,false,false,false,false,false,false,false,false,false]"},
        Case{"[yES, oN, tRUE, 'yes', \"on\"]", R"(["yES","oN","tRUE","yes","on"])"},
        // Null in every form becomes the empty text, never a JSON null.
        Case{"a:\nb: ~\nc: null\nd: Null\ne: NULL\nf: nULL\n",
             R"({"a":"","b":"","c":"","d":"","e":"","f":"nULL"})"},
        // Integers: underscores, 0x, 0b, leading-zero octal, signs.
        Case{"[12, -3, +7, 1_000, 0x1F, 0xff, -0x10, 0b101, 012, 0_17, 0, -0, 007]",
             "[12,-3,7,1000,31,255,-16,5,10,15,0,0,7]"},
        Case{"[0x, 0b2, 0o17, _1, 1__2, 08]", R"(["0x","0b2","0o17","_1",12,8])"},
        // Decimal integers keep every digit, even beyond 64 bits.
        Case{"[123456789012345678901234567890, 0xFFFFFFFFFFFFFFFF]",
             "[123456789012345678901234567890,18446744073709551615]"},
        // Floats in plain decimal, shortest form, never an exponent.
        Case{"[3000.0, 1e3, 0.5, .5, 1., -2.50, 1.5e-3, 1_000.5, 8888.0, 1E+2]",
             "[3000,1000,0.5,0.5,1,-2.5,0.0015,1000.5,8888,100]"},
        Case{"[1e21, 1e-7]", "[1000000000000000000000,0.0000001]"},
        Case{"[1.2.3, 1e, e3, .]", R"(["1.2.3","1e","e3","."])"},
        // Quoted and block scalars and !!str stay text.
        Case{"a: '8888'\nb: \"yes\"\nc: |\n  x\nd: >\n  y\ne: !!str 12\nf: !!str\n",
             R"({"a":"8888","b":"yes","c":"x\n","d":"y\n","e":"12","f":""})"},
        // Other tags leave the scalar typed as if untagged.
        Case{"[!!int 12, !!int '12', !custom yes]", "[12,12,true]"},
        // Timestamps and everything else are text.
        Case{"[2001-12-14, 12:30, 1:20:30, a b]", R"(["2001-12-14","12:30","1:20:30","a b"])"},
        // Strings are escaped for JSON.
        Case{"a: \"q\\\"b\\\\t\\x01\\t\"\n", R"({"a":"q\"b\\t\u0001\t"})"}));

INSTANTIATE_TEST_SUITE_P(
    Structure, YamlToJson,
    ::testing::Values(
        // Keys become text by the same typing; order is kept.
        Case{"z: 1\n1: a\n0x10: b\n1.50: c\nyes: d\n~: e\n'q': f\n",
             R"({"z":1,"1":"a","16":"b","1.5":"c","true":"d","":"e","q":"f"})"},
        Case{"Name: svc\nLog:\n  Mode: file\nPaths:\n  - /a\n  - /b\n",
             R"({"Name":"svc","Log":{"Mode":"file"},"Paths":["/a","/b"]})"},
        Case{"{a: [1, {b: c}], d: {}}", R"({"a":[1,{"b":"c"}],"d":{}})"},
        // Only the first document counts; a further one after "---" is
        // not even parsed.
        Case{"a: 1\n---\nb: 2\n", R"({"a":1})"}, Case{"a: 1\n---\n: : [bad\n", R"({"a":1})"},
        Case{"---\na: 1\n...\n", R"({"a":1})"},
        // No document, or only a null: the empty JSON string.
        Case{"", R"("")"}, Case{"# only a comment\n", R"("")"}, Case{"~\n", R"("")"},
        Case{"---\n", R"("")"},
        // Aliases are expanded.
        Case{"a: &x {p: 1}\nb: *x\nc: &s [1, 2]\nd: *s\n",
             R"({"a":{"p":1},"b":{"p":1},"c":[1,2],"d":[1,2]})"},
        // Merge keys: own keys win, earlier merged maps win over later ones,
        // merges nest.
        Case{"base: &b {p: 1, q: 2}\nover: &o {q: 9, r: 3}\n"
             "m: {<<: [*b, *o], q: 0}\n",
             R"({"base":{"p":1,"q":2},"over":{"q":9,"r":3},"m":{"q":0,"p":1,"r":3}})"},
        Case{"a: &a {p: 1}\nb: &b {<<: *a, q: 2}\nc: {<<: *b}\n",
             R"({"a":{"p":1},"b":{"q":2,"p":1},"c":{"q":2,"p":1}})"},
        // A quoted "<<" is an ordinary key.
        Case{"'<<': 1\n", R"({"<<":1})"},
        // UTF-8 passes through; a byte order mark is dropped.
        Case{"\xEF\xBB\xBF"
             "a: \xC3\xA9\n",
             "{\"a\":\"\xC3\xA9\"}"}));

TEST(YamlToJsonEncoding, ReadsUtf16WithByteOrderMark) {
  std::string le("\xFF\xFE", 2);
  for (char c : std::string("a: \xE9\n---\nb: 2\n")) {
    le.push_back(c);
    le.push_back('\0');
  }
  // \xE9 as one UTF-16 unit is é.
  auto json = yaml_to_json(le);
  ASSERT_TRUE(json.ok()) << json.error().text();
  EXPECT_EQ(json.value(), "{\"a\":\"\xC3\xA9\"}\n");
}

TEST(YamlToJsonEncoding, RefusesBrokenUtf16) {
  std::string lone_surrogate(
      "\xFF\xFE"
      "a\0:\0 \0\x00\xD8",
      10);
  auto json = yaml_to_json(lone_surrogate);
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().text(), "yaml: invalid UTF-16 text");
}

struct Failure {
  std::string yaml;
  std::string error;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << quote(f.yaml); }

class YamlToJsonFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(YamlToJsonFailure, Fails) {
  auto json = yaml_to_json(GetParam().yaml);
  ASSERT_FALSE(json.ok()) << json.value();
  EXPECT_EQ(json.error().text(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, YamlToJsonFailure,
    ::testing::Values(
        // The reader's own syntax errors, unwrapped.
        Failure{"a: [1, 2\n",
                "yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
        Failure{"a: 1\n b: 2\n", "yaml-cpp: error at line 2, column 3: illegal map value"},
        Failure{"a: *nope\n",
                "yaml-cpp: error at line 1, column 4: the referenced anchor is not "
                "defined"},
        // A bad indentation that the reader would otherwise take for the
        // start of a second document.
        Failure{"- 1\n-2\n- 3\n",
                "yaml-cpp: error at line 2, column 1: text after the end of the "
                "document (bad indentation?)"},
        Failure{"a: 1\n...\nb: 2\n",
                "yaml-cpp: error at line 3, column 1: text after the end of "
                "the document (bad indentation?)"},
        Failure{"a: 1\nb: 2\na: 3\n",
                "yaml-cpp: error at line 3, column 1: duplicate mapping key "
                "\"a\""},
        Failure{"1: a\n0x1: b\n",
                "yaml-cpp: error at line 2, column 1: duplicate mapping key \"1\""},
        Failure{"? [a]\n: 1\n",
                "yaml-cpp: error at line 1, column 3: a mapping key must be a "
                "scalar"},
        Failure{"a: {<<: 1}\n",
                "yaml-cpp: error at line 1, column 9: a merge key needs a mapping "
                "or a sequence of mappings"},
        // Numbers without a JSON form.
        Failure{"a: .inf\n", "json: +infinity has no JSON form"},
        Failure{"a: -.Inf\n", "json: -infinity has no JSON form"},
        Failure{"a: .NaN\n", "json: NaN has no JSON form"},
        Failure{"a: 1e400\n", "json: +infinity has no JSON form"},
        Failure{"a: 0x1_0000_0000_0000_0000\n", "integer out of range: 0x1_0000_0000_0000_0000"}));

TEST(YamlToJsonLimits, RefusesDeepNesting) {
  std::string block;
  for (int i = 0; i < 3000; ++i) block += std::string(i, ' ') + "k:\n";
  for (const std::string& yaml : {std::string(5000, '[') + std::string(5000, ']'), block}) {
    auto json = yaml_to_json(yaml);
    ASSERT_FALSE(json.ok());
    EXPECT_THAT(json.error().text(), StartsWith("yaml-cpp: error at line "));
    EXPECT_THAT(json.error().text(), EndsWith(": document nests too deeply"));
  }
}

TEST(YamlToJsonLimits, AcceptsNestingWellBelowTheLimit) {
  auto json = yaml_to_json(std::string(400, '[') + std::string(400, ']'));
  ASSERT_TRUE(json.ok()) << json.error().text();
  EXPECT_EQ(json.value(), std::string(400, '[') + std::string(400, ']') + "\n");
}

TEST(YamlToJsonLimits, StopsAnAliasBomb) {
  auto json = yaml_to_json(alias_bomb(12));
  ASSERT_FALSE(json.ok());
  EXPECT_THAT(json.error().text(), StartsWith("document too large"));
}

TEST(YamlToJsonLimits, MergesEachMappingOnce) {
  // Each level merges the one below twice: walked naively, the work doubles
  // with every level although the result stays one entry.
  std::string yaml = "m0: &m0 {k: v}\n";
  for (int i = 1; i < 60; ++i) {
    std::string prev = "*m" + std::to_string(i - 1);
    yaml += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: [" + prev + ", " + prev +
            "]}\n";
  }
  auto json = yaml_to_json(yaml);
  ASSERT_TRUE(json.ok()) << json.error().text();
  EXPECT_THAT(json.value(), HasSubstr(R"("m59":{"k":"v"}})"));
}

TEST(YamlToJsonLimits, EndsACycleOfMerges) {
  auto json = yaml_to_json("a: &a {k: v, <<: *a}\n");
  ASSERT_FALSE(json.ok());
  EXPECT_THAT(json.error().text(), HasSubstr("deeper than 1000 levels"));
}

TEST(YamlToJsonLimits, EndsASelfReferencingAlias) {
  auto json = yaml_to_json("a: &a [1, *a]\n");
  ASSERT_FALSE(json.ok());
  EXPECT_THAT(json.error().text(), HasSubstr("deeper than 1000 levels"));
}

}  // namespace
}  // namespace hosting::configload
