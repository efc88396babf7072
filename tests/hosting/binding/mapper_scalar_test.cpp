/*
 * Checks how a Mapper converts single scalar, list and map fields, using one Probe record with a
 * member of each kind. Helpers such as text and int64 build a one-field RecordInfo for a chosen
 * Probe member with the given tag and source. fill_json fills a Probe from JSON and yields "="
 * plus the stored value or the failure text, and run compares a table of such cases. json_mapper
 * keeps JSON types, header_mapper converts texts by field kind with canonical keys, and
 * config_mapper matches lower-cased keys.
 */
#include "hosting/binding/mapper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hosting/configload/config_mapper.h"
#include "hosting/request_binding/source_mappers.h"
#include "tests/hosting/binding/probe.h"

namespace {

using namespace probe;
using hosting::configload::config_mapper;
using hosting::request_binding::header_mapper;
using hosting::request_binding::json_mapper;

// Each helper pins one Probe member; the source defaults to "json", so only header and
// field-selection cases pass another source.
const RecordInfo& text(std::string tag, std::string_view source = "json") {
  return one_field<&Probe::Text>(source, std::move(tag));
}
const RecordInfo& int64(std::string tag, std::string_view source = "json") {
  return one_field<&Probe::Int64>(source, std::move(tag));
}
const RecordInfo& uint32(std::string tag, std::string_view source = "json") {
  return one_field<&Probe::Uint32>(source, std::move(tag));
}
const RecordInfo& float64(std::string tag, std::string_view source = "json") {
  return one_field<&Probe::Float64>(source, std::move(tag));
}
const RecordInfo& boolean(std::string tag, std::string_view source = "json") {
  return one_field<&Probe::Bool>(source, std::move(tag));
}
const RecordInfo& duration(std::string tag, std::string_view source = "json") {
  return one_field<&Probe::Duration>(source, std::move(tag));
}
const RecordInfo& list(std::string tag, std::string_view source = "json") {
  return one_field<&Probe::List>(source, std::move(tag));
}
const RecordInfo& text_map(std::string tag, std::string_view source = "json") {
  return one_field<&Probe::Map>(source, std::move(tag));
}

struct Case {
  // Held by reference to the RecordInfo the helper returned, not as a copy.
  const RecordInfo& info;
  std::string json;
  std::string want;  // "=" and the stored value, or the failure text
};

void run(const Mapper& mapper, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The failure message adds the field's first tag and the input, so a failing row can be found
    // in the table.
    EXPECT_EQ(fill_json(mapper, c.info, c.json), c.want)
        << "tag " << c.info.fields[0].tags.at(0).text << ", input " << c.json;
  }
}

// A JSON body: values keep their JSON types.
TEST(TypedRules, TextFields) {
  // A number is refused for a text field, and only an absent key takes the default, so "" stays
  // empty and null fails. Options compare exactly, even against the number 5, and a default
  // outside them ("nope") is accepted. With a range, "abc" and 11 fail the range check, while 5,
  // inside [0:10], passes it and then fails the type check.
  run(json_mapper(),
      {
          {text("v"), R"({"v":"abc"})", "=abc"},
          {text("v"), R"({})", R"(field "v" is not set)"},
          {text("v"), R"({"v":null})", R"(field "v" mustn't be nil)"},
          {text("v"), R"({"v":5})",
           R"(type mismatch for field "v", expect "string", actual "string")"},
          {text("v"), R"({"v":true})", R"(type mismatch for field "v")"},
          {text("v"), R"({"v":["a"]})", R"(type mismatch for field "v")"},
          {text("v"), R"({"v":{}})", R"(type mismatch for field "v")"},
          {text("v"), R"({"V":"abc"})", R"(field "v" is not set)"},  // keys match with case
          {text("v"), R"({"v":"a","v":"b"})", "=b"},                 // the later key wins
          // A default fills only an absent key.
          {text("appId,default=10000"), R"({})", "=10000"},
          {text("appId,default=10000"), R"({"appId":""})", "="},
          {text("appId,default=10000"), R"({"appId":null})", R"(field "appId" mustn't be nil)"},
          {text("v,optional"), R"({})", "="},
          {text("v,optional"), R"({"v":null})", "="},
          {text("v,optional,default=x"), R"({})", "=x"},
          // Allowed values are compared exactly; defaults are not tested.
          {text("mode,options=[console,file,volume]"), R"({"mode":"file"})", "=file"},
          {text("mode,options=[console,file,volume]"), R"({"mode":"File"})",
           R"(error: value "File" is not defined in options "[console file volume]")"},
          {text("mode,options=[console,file,volume]"), R"({"mode":5})",
           R"(error: value "5" is not defined in options "[console file volume]")"},
          {text("m,default=nope,options=dev|test|pro"), R"({})", "=nope"},
          {text("m,default=pro,options=dev|test|pro"), R"({"m":"pro"})", "=pro"},
          {text("m,options=dev|test|pro"), R"({"m":"rt"})",
           R"(error: value "rt" is not defined in options "[dev test pro]")"},
          {text("v,range=[0:10]"), R"({"v":"abc"})", "wrong number range setting"},
          {text("v,range=[0:10]"), R"({"v":11})", "wrong number range setting"},
          {text("v,range=[0:10]"), R"({"v":5})",
           R"(type mismatch for field "v", expect "string", actual "string")"},
      });
}

TEST(TypedRules, NumberFields) {
  // int64 takes only integer literals: "1e3" and "1.0" fail although their values are whole. The
  // limits are exact at 9223372036854775807 and -9223372036854775808. In ranges, brackets include
  // an end, parentheses exclude it, and an empty end is open. uint32 refuses -1 and stores
  // 4294967297 as 1. float64 rejects 1e400 and prints 1e3 as 1000.
  run(json_mapper(),
      {
          {int64("v"), R"({"v":12})", "=12"},
          {int64("v"), R"({"v":-12})", "=-12"},
          {int64("v"), R"({"v":"12"})", R"(type mismatch for field "v")"},
          {int64("v"), R"({"v":true})", R"(type mismatch for field "v")"},
          {int64("v"), R"({"v":1e3})", R"(parsing "1e3": invalid syntax)"},
          {int64("v"), R"({"v":1.0})", R"(parsing "1.0": invalid syntax)"},
          {int64("v"), R"({"v":9223372036854775807})", "=9223372036854775807"},
          {int64("v"), R"({"v":9223372036854775808})",
           R"(parsing "9223372036854775808": value out of range)"},
          {int64("v"), R"({"v":-9223372036854775808})", "=-9223372036854775808"},
          {int64("v"), R"({})", R"(field "v" is not set)"},
          {int64("v,range=[0:1000]"), R"({"v":1000})", "=1000"},
          {int64("v,range=[0:1000]"), R"({"v":0})", "=0"},
          {int64("v,range=[0:1000]"), R"({"v":1001})", "wrong number range setting"},
          {int64("v,range=[0:1000]"), R"({"v":-1})", "wrong number range setting"},
          {int64("v,range=[0:1000]"), R"({"v":1.5})", R"(parsing "1.5": invalid syntax)"},
          {int64("v,range=(0:10)"), R"({"v":10})", "wrong number range setting"},
          {int64("v,range=(0:10)"), R"({"v":0})", "wrong number range setting"},
          {int64("v,range=(0:]"), R"({"v":9223372036854775807})", "=9223372036854775807"},
          {int64("v,options=1|2"), R"({"v":3})",
           R"(error: value "3" is not defined in options "[1 2]")"},
          {int64("v,default=7"), R"({})", "=7"},
          {int64("v,default=x"), R"({})", R"(the value "x" cannot parsed as int)"},
          // 32-bit unsigned: parsed as a signed 64-bit number, low bits kept.
          {uint32("v"), R"({"v":7})", "=7"},
          {uint32("v"), R"({"v":-1})", R"(unmarshal "v" with bad value "-1")"},
          {uint32("v"), R"({"v":4294967296})", "=0"},
          {uint32("v"), R"({"v":4294967297})", "=1"},
          {uint32("v"), R"({"v":18446744073709551615})",
           R"(parsing "18446744073709551615": value out of range)"},
          {uint32("v,default=-1"), R"({})", R"(the value "-1" cannot parsed as uint)"},
          {float64("v"), R"({"v":1.5})", "=1.5"},
          {float64("v"), R"({"v":1e3})", "=1000"},
          {float64("v"), R"({"v":-0.25E-2})", "=-0.0025"},
          {float64("v"), R"({"v":1e400})", R"(parsing "1e400": value out of range)"},
          {float64("v"), R"({"v":"1.5"})", R"(type mismatch for field "v")"},
          {float64("v,default=1.0"), R"({})", "=1"},
          {float64("v,default=x"), R"({})", R"(the value "x" cannot parsed as float)"},
      });
}

TEST(TypedRules, BoolAndDurationFields) {
  // A bool takes only JSON true or false, but a default text is read case-insensitively ("TRUE"),
  // and "yes" fails. Durations come from texts with units: "1m30s" is 90 s, printed as
  // 90000000000ns. A bare number or a missing unit is refused.
  run(json_mapper(),
      {
          {boolean("v"), R"({"v":true})", "=true"},
          {boolean("v"), R"({"v":1})",
           R"(type mismatch for field "v", expect "bool", actual "bool")"},
          {boolean("v"), R"({"v":"true"})", R"(type mismatch for field "v")"},
          {boolean("v,range=[0:1]"), R"({"v":true})", "wrong number range setting"},
          {boolean("v,default=TRUE"), R"({})", "=true"},
          {boolean("v,default=yes"), R"({})", "type mismatch"},
          {duration("v"), R"({"v":"1h"})", "=3600000000000ns"},
          {duration("v"), R"({"v":"1m30s"})", "=90000000000ns"},
          {duration("v"), R"({"v":"250ms"})", "=250000000ns"},
          {duration("v"), R"({"v":"abc"})", R"(parsing duration "abc": invalid syntax)"},
          {duration("v"), R"({"v":5})", R"(type mismatch for field "v")"},
          {duration("v"), R"({"v":true})", R"(type mismatch for field "v")"},
          {duration("v,default=1h"), R"({})", "=3600000000000ns"},
          {duration("v,default=1x"), R"({})", R"(parsing duration "1x": unknown unit "x")"},
      });
}

TEST(TypedRules, ListOfTexts) {
  // An absent non-optional list fails as a type mismatch. Numbers keep their literal ("1.50") and
  // null becomes an empty text, while bools, nested lists and maps are refused. A text is decoded
  // as JSON, keeping only its first value, and "null" gives an empty list. In a default, brackets
  // or an escaped comma separate items, and a bare comma ends the option, leaving "[a]".
  run(json_mapper(),
      {
          {list("v"), R"({})", R"(type mismatch for field "v")"},
          {list("v,optional"), R"({})", "=[]"},
          {list("v"), R"({"v":["a", 12, 1.50, null]})", "=[a|12|1.50|]"},
          {list("v"), R"({"v":[]})", "=[]"},
          {list("v"), R"({"v":[true]})", "type mismatch"},
          {list("v"), R"({"v":[["a"]]})", "type mismatch"},
          {list("v"), R"({"v":[{}]})", "type mismatch"},
          // A text holding one JSON array; what follows it is ignored.
          {list("v"), R"({"v":"[\"a\",null]"})", "=[a|]"},
          {list("v"), R"({"v":"[\"a\"] [\"b\"]"})", "=[a]"},
          {list("v"), R"({"v":"null"})", "=[]"},
          {list("v"), R"({"v":"[{}]"})", "type mismatch"},
          {list("v"), R"({"v":"abc"})", "string: `abc`, error: `syntax error`"},
          {list("v"), R"({"v":"[1,"})", "string: `[1,`, error: `incomplete JSON`"},
          {list("v"), R"({"v":5})", "string: `5`, error: `cannot decode JSON number into a list`"},
          {list("v"), R"({"v":true})", R"(type mismatch for field "v")"},
          {list("v"), R"({"v":{}})", R"(type mismatch for field "v")"},
          {list("v,default=[a,b]"), R"({})", "=[a|b]"},
          {list(R"(v,default=a\,b)"), R"({})", "=[a|b]"},
          {list("v,default=a,b"), R"({})", "=[a]"},  // an unescaped comma ends the option
          {list("v,default=[]"), R"({})", "=[]"},
      });
}

TEST(TypedRules, ListKeepsItsValueWhenEveryElementIsNull) {
  Probe start;
  start.List = {"kept"};
  // Every element is null, so the list keeps "kept". An empty array, or a text holding only null,
  // empties it.
  EXPECT_EQ(fill_json(json_mapper(), list("v"), R"({"v":[null,null]})", start), "=[kept]");
  EXPECT_EQ(fill_json(json_mapper(), list("v"), R"({"v":[]})", start), "=[]");
  EXPECT_EQ(fill_json(json_mapper(), list("v"), R"({"v":"[null]"})", start), "=[]");
}

TEST(TypedRules, MapOfTexts) {
  Probe start;
  start.Map = {{"old", "x"}};
  // An absent key for the map field is not a failure, and the printed map is empty although start
  // held one entry.
  EXPECT_EQ(fill_json(json_mapper(), text_map("v"), R"({})", start), "={}");
  // The later duplicate key wins (A:3), and a number in the body is kept as text (b:2). A number
  // inside a text-held map is refused, and a null in the body is refused but becomes an empty
  // value inside a text. A default on a map field is unsupported.
  run(json_mapper(),
      {
          {text_map("v"), R"({"v":{"A":"1","b":2,"A":"3"}})", "={A:3 b:2}"},
          {text_map("v"), R"({"v":{"a":true}})", "type mismatch"},
          {text_map("v"), R"({"v":{"a":null}})", "type mismatch"},
          {text_map("v"), R"({"v":"{\"a\":\"x\",\"b\":null}"})", "={a:x b:}"},
          {text_map("v"), R"({"v":"null"})", "={}"},
          {text_map("v"), R"({"v":"{\"a\":1}"})",
           "string: `{\"a\":1}`, error: `cannot decode JSON number into a text`"},
          {text_map("v"), R"({"v":"[1]"})",
           "string: `[1]`, error: `cannot decode JSON array into a map`"},
          {text_map("v"), R"({"v":"{"})", "string: `{`, error: `incomplete JSON`"},
          {text_map("v"), R"({"v":true})", R"(type mismatch for field "v")"},
          {text_map("v"), R"({"v":[]})", R"(type mismatch for field "v")"},
          {text_map("v,default=x"), R"({})", "unsupported type on setting field value"},
      });
}

// Headers, form and path values: every scalar arrives as text and is
// converted by the field's kind; header keys match in canonical form.
TEST(TextRules, HeaderValues) {
  // Keys are matched in canonical form, so "appId" is found as "Appid" and "v" as "V". Values must
  // be texts, except for lists. Texts are not trimmed, so " 1" fails, and a present empty text
  // fails an optional int. A header duration is a plain count of nanoseconds, so "5" gives 5ns and
  // "1h" fails as an int.
  run(header_mapper(),
      {
          {text("appId,default=10000", "header"), R"({})", "=10000"},
          {text("appId,default=10000", "header"), R"({"Appid":""})", "="},
          {text("appId,default=10000", "header"), R"({"Appid":["a","b"]})",
           "the value in map is not string, but slice"},
          {int64("base_user_id", "header"), R"({})", R"(field "base_user_id" is not set)"},
          {int64("base_user_id", "header"), R"({"Base_user_id":"12"})", "=12"},
          {int64("base_user_id", "header"), R"({"Base_user_id":"abc"})",
           R"(the value "abc" cannot parsed as int)"},
          {int64("positionId,optional", "header"), R"({"Positionid":""})",
           R"(the value "" cannot parsed as int)"},
          {int64("positionId,optional", "header"), R"({"Positionid":" 1"})",
           R"(the value " 1" cannot parsed as int)"},
          {int64("positionId,optional", "header"), R"({})", "=0"},
          {uint32("v", "header"), R"({"V":"-1"})", R"(the value "-1" cannot parsed as uint)"},
          {uint32("v", "header"), R"({"V":"4294967296"})", "=0"},
          {float64("v", "header"), R"({"V":"x"})", R"(the value "x" cannot parsed as float)"},
          {float64("v", "header"), R"({"V":".5"})", "=0.5"},
          {boolean("v", "header"), R"({"V":"TRUE"})", "=true"},
          {boolean("v", "header"), R"({"V":"0"})", "=false"},
          {boolean("v", "header"), R"({"V":"yes"})", "type mismatch"},
          {boolean("v", "header"), R"({"V":true})", "the value in map is not string, but bool"},
          {text("v", "header"), R"({"V":{}})", "the value in map is not string, but map"},
          // Failure texts print the transformed key once the tag has options.
          {text("v,options=a|b", "header"), R"({"V":"c"})",
           R"(value "c" for field "V" is not defined in options "[a b]")"},
          {int64("v,range=[0:10]", "header"), R"({"V":"11"})", "wrong number range setting"},
          {int64("v,range=[0:10]", "header"), R"({"V":"10"})", "=10"},
          {text("v,range=[0:10]", "header"), R"({"V":"5"})", "wrong number range setting"},
          {boolean("v,range=[0:10]", "header"), R"({"V":"1"})", "wrong number range setting"},
          {duration("v", "header"), R"({"V":"5"})", "=5ns"},
          {duration("v", "header"), R"({"V":"1h"})", R"(the value "1h" cannot parsed as int)"},
          {list("v", "header"), R"({"V":["a","b"]})", "=[a|b]"},
          {list("v", "header"), R"({"V":"[\"a\"]"})", "=[a]"},
      });
}

TEST(TextRules, AsTextOptionInATypedMapper) {
  // With the string option, int64 accepts "12" and 12 alike but still refuses a bool. "1e0" passes
  // the range check yet fails the int conversion.
  run(json_mapper(),
      {
          {int64("v,string"), R"({"v":"12"})", "=12"},
          {int64("v,string"), R"({"v":12})", "=12"},
          {int64("v,string"), R"({"v":true})", "the value in map is not string, but bool"},
          {int64("v,string,range=[0:5]"), R"({"v":6})", "wrong number range setting"},
          {int64("v,string,range=[0:5]"), R"({"v":1e0})",
           R"(the value "1e0" cannot parsed as int)"},
          {text("v,string"), R"({"v":12})", "=12"},
      });
}

TEST(FieldSelection, OnlyFieldsTaggedForTheMapperTakePart) {
  // Tagged for another source: passed over. No tag at all: its own name.
  EXPECT_EQ(fill_json(json_mapper(), text("v", "header"), R"({"v":"x"})"), "=");
  // With no tag, the key is the field name passed as the third argument, matched exactly, and
  // absence fails under that name.
  EXPECT_EQ(fill_json(json_mapper(), one_field<&Probe::Text>("", "", "Name"), R"({"Name":"x"})"),
            "=x");
  EXPECT_EQ(fill_json(json_mapper(), one_field<&Probe::Text>("", "", "Name"), R"({})"),
            R"(field "Name" is not set)");
  // config_mapper finds the same untagged field through the lower-case "name".
  EXPECT_EQ(fill_json(config_mapper(), one_field<&Probe::Text>("", "", "Name"), R"({"name":"x"})"),
            "=x");
}

TEST(FieldSelection, KeysAsPathsAndTrimmedTags) {
  // A dotted key walks nested maps, and empty segments are skipped, so "a..b." acts as "a.b". A
  // literal "a.b" key is not matched. Spaces and tabs around the key are trimmed, omitempty is
  // accepted, an empty key falls back to the field name "Field", and "\," keeps a comma inside the
  // key.
  run(json_mapper(), {
                         {text("a.b"), R"({"a":{"b":"x"}})", "=x"},
                         {text("a..b."), R"({"a":{"b":"x"}})", "=x"},
                         {text("a.b"), R"({"a":"x"})", R"(field "a.b" is not set)"},
                         {text("a.b"), R"({"a.b":"x"})", R"(field "a.b" is not set)"},
                         {text(" \tv ,optional"), R"({"v":"x"})", "=x"},
                         {text("v,omitempty"), R"({"v":"x"})", "=x"},
                         {text(""), R"({"Field":"x"})", "=x"},
                         {text(",optional"), R"({"Field":"x"})", "=x"},
                         {text(R"(a\,b)"), R"({"a,b":"x"})", "=x"},
                     });
}

TEST(FieldSelection, ConfigurationPrintsLowerCaseKeysOnlyForFieldsWithOptions) {
  // Failures print "Name" for a bare tag, but the lower-case key for tags with options, including
  // optional alone ("maxcontentlength"). A text "80" does not convert to an int here, and the
  // range applies to values that are present but not to the 900 default.
  run(config_mapper(), {
                           {text("Name"), R"({})", R"(field "Name" is not set)"},
                           {text("Name"), R"({"name":null})", R"(field "Name" mustn't be nil)"},
                           {text("Mode,default=pro,options=dev|pro"), R"({"mode":null})",
                            R"(field "mode" mustn't be nil)"},
                           {text("Mode,default=pro,options=dev|pro"), R"({"mode":"PRO"})",
                            R"(error: value "PRO" is not defined in options "[dev pro]")"},
                           {int64("Port"), R"({"port":"80"})", R"(type mismatch for field "Port")"},
                           {int64("CpuThreshold,default=900,range=[0:1000]"), R"({})", "=900"},
                           {int64("CpuThreshold,default=900,range=[0:1000]"),
                            R"({"cputhreshold":1001})", "wrong number range setting"},
                           {uint32("MaxContentLength,optional"), R"({"maxcontentlength":"1"})",
                            R"(type mismatch for field "maxcontentlength")"},
                       });
}

TEST(TagErrors, AreReturnedWhenTheFieldIsReached) {
  // The field is named "Level", so tag errors, which name the field rather than the key, are easy
  // to tell apart.
  auto bad = [](std::string tag) -> const RecordInfo& {
    return one_field<&Probe::Text>("json", std::move(tag), "Level");
  };
  // Each malformed tag fails only when its field is filled. A range bound that does not parse
  // reports that bound ("a"), and an inverted range [1:0] is refused.
  run(json_mapper(),
      {
          {bad("v,optional=a=b"), R"({"v":"x"})", R"(field "Level" has wrong optional)"},
          {bad("v,default=a=b"), R"({})", R"(field "Level" has wrong tag value "default")"},
          {bad("v,options"), R"({})", R"(field "Level" has wrong tag value "options")"},
          {bad("v,env"), R"({})", R"(field "Level" has wrong tag value "env")"},
          {bad("v,range=[a:1]"), R"({})", R"(parsing "a": invalid syntax)"},
          {bad("v,range=[1:0]"), R"({})", "wrong number range setting"},
      });
}

TEST(Environment, ReplacesTheMapValueWhenSetAndNotEmpty) {
  const char* var = "TOLVARAN_BINDING_TEST_ENV";
  // The variable is set with overwrite and removed after each fill, so no case sees a value left
  // by another.
  auto with_env = [&](const char* value, const RecordInfo& info, std::string json) {
    ::setenv(var, value, 1);
    std::string got = fill_json(json_mapper(), info, json);
    ::unsetenv(var);
    return got;
  };
  std::string env = std::string(",env=") + var;
  // A set, non-empty variable replaces the map value; an empty one leaves the map value in use.
  EXPECT_EQ(with_env("from-env", text("v" + env), R"({"v":"from-map"})"), "=from-env");
  EXPECT_EQ(with_env("", text("v" + env), R"({"v":"from-map"})"), "=from-map");
  // The variable's text is converted by field kind: "T" gives true and "2s" gives 2000000000ns.
  // Options and ranges still apply afterwards.
  EXPECT_EQ(with_env("12", int64("v" + env), R"({})"), "=12");
  EXPECT_EQ(with_env("abc", int64("v" + env), R"({})"), R"(parsing "abc": invalid syntax)");
  EXPECT_EQ(with_env("-1", uint32("v" + env), R"({})"), R"(unmarshal "v" with bad value "-1")");
  EXPECT_EQ(with_env("T", boolean("v" + env), R"({})"), "=true");
  EXPECT_EQ(with_env("yes", boolean("v" + env), R"({})"),
            R"(unmarshal field "v" with environment variable, parsing "yes": invalid syntax)");
  EXPECT_EQ(with_env("2s", duration("v" + env), R"({})"), "=2000000000ns");
  EXPECT_EQ(with_env("2", duration("v" + env), R"({})"),
            R"(unmarshal field "v" with environment variable, parsing duration "2": missing unit)");
  EXPECT_EQ(with_env("c", text("v,options=a|b" + env), R"({})"),
            R"(error: value "c" is not defined in options "[a b]")");
  EXPECT_EQ(with_env("5", int64("v,range=[0:4]" + env), R"({})"), "wrong number range setting");
}

TEST(OptionalDependency, PairsMustBeGivenTogether) {
  // With optional=w, "v" and "w" must be given together or both left out. With optional=!w,
  // exactly one of them must be given, and "!" with no key is refused. The trailing "in" names an
  // empty text for this top-level field.
  run(json_mapper(),
      {
          {text("v,optional=w"), R"({})", "="},
          {text("v,optional=w"), R"({"v":"x","w":1})", "=x"},
          {text("v,optional=w"), R"({"v":"x"})",
           R"(values for "w" and "v" should be both provided or both not in "")"},
          {text("v,optional=w"), R"({"w":1})",
           R"(values for "w" and "v" should be both provided or both not in "")"},
          {text("v,optional=!w"), R"({"w":1})", "="},
          {text("v,optional=!w"), R"({"v":"x"})", "=x"},
          {text("v,optional=!w"), R"({})", R"(set value for either "w" or "v" in "")"},
          {text("v,optional=!w"), R"({"v":"x","w":1})", R"(set value for either "w" or "v" in "")"},
          {text("v,optional=!"), R"({"v":"x"})", R"(wrong optional value for "v" in "")"},
      });
  // A transforming mapper transforms the other key too.
  EXPECT_EQ(fill_json(config_mapper(), text("V,optional=W"), R"({"v":"x","w":1})"), "=x");
}

TEST(TopLevel, OnlyAMapFillsARecord) {
  Probe p;
  // Only a map fills a record: a list is a type mismatch, while null, text, number and bool are
  // unsupported.
  EXPECT_EQ(json_mapper().fill(Value::list(), text("v"), &p)->text(), "type mismatch");
  for (const Value& v :
       {Value::null(), Value::text("x"), Value::number("1"), Value::boolean(true)}) {
    EXPECT_EQ(json_mapper().fill(v, text("v"), &p)->text(),
              "unsupported type on setting field value");
  }
}

}  // namespace

namespace {

TEST(HostileInput, IsMappedOrRefusedWithOneOfTheTexts) {
  // A million nines overflow int64, and the failure quotes them all. The float 0.999… rounds to 1.
  // "1e-999999999" is not an integer literal, so it fails before the range check.
  std::string digits(1024 * 1024, '9');
  EXPECT_EQ(fill_json(json_mapper(), int64("v"), R"({"v":)" + digits + "}"),
            R"(parsing ")" + digits + R"(": value out of range)");
  EXPECT_EQ(fill_json(json_mapper(), float64("v"), R"({"v":0.)" + digits + "}"), "=1");
  EXPECT_EQ(fill_json(json_mapper(), uint32("v,range=[0:1]"), R"({"v":1e-999999999})"),
            R"(parsing "1e-999999999": invalid syntax)");

  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // The text is decoded with the reader's depth bound, so 5000 levels fail with its message.
  EXPECT_EQ(fill_json(json_mapper(), list("v"), R"({"v":")" + deep + R"("})"),
            "string: `" + deep + "`, error: `too deep: nesting exceeds 1000 levels`");

  std::string big(10 * 1024 * 1024, 'x');
  // A 10 MiB text is stored whole, and a header int failure quotes the whole value.
  EXPECT_EQ(fill_json(json_mapper(), text("v"), R"({"v":")" + big + R"("})"), "=" + big);
  EXPECT_EQ(fill_json(header_mapper(), int64("v", "header"), R"({"V":")" + big + R"("})"),
            R"(the value ")" + big + R"(" cannot parsed as int)");
}

}  // namespace
