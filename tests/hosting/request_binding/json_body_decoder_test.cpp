#include "hosting/request_binding/json_body_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hosting/binding/json_reader.h"
#include "hosting/binding/mapper.h"
#include "hosting/request_binding/binding_plan.h"
#include "hosting/request_binding/source_mappers.h"

namespace {

using namespace hosting::binding;
using namespace hosting::request_binding;
using hosting::Status;

struct Inner {
  std::string V;
};

const RecordInfo& describe(const Inner*) {
  static const RecordInfo info{"Inner", {field<&Inner::V>("V", {{"json", "v"}})}};
  return info;
}

// A field of every kind a body can feed, two list fields sharing one key,
// a dotted key and an optional dependency.
struct Rec {
  std::string Name;
  std::int64_t Count = 0;
  bool Flag = false;
  hosting::TextList Tags;
  hosting::TextList Also;
  Inner In;
  std::vector<Inner> Items;
  std::map<std::string, std::string> Attrs;
  std::string Deep;
  std::string Dep;
};

const RecordInfo& describe(const Rec*) {
  static const RecordInfo info{"Rec",
                               {
                                   field<&Rec::Name>("Name", {{"json", "name"}}),
                                   field<&Rec::Count>("Count", {{"json", "count,optional"}}),
                                   field<&Rec::Flag>("Flag", {{"json", "flag,optional"}}),
                                   field<&Rec::Tags>("Tags", {{"json", "tags"}}),
                                   field<&Rec::Also>("Also", {{"json", "tags"}}),
                                   record_field<&Rec::In>("In", {{"json", "in,optional"}}),
                                   record_field<&Rec::Items>("Items", {{"json", "items,optional"}}),
                                   field<&Rec::Attrs>("Attrs", {{"json", "attrs,optional"}}),
                                   field<&Rec::Deep>("Deep", {{"json", "a.b,optional"}}),
                                   field<&Rec::Dep>("Dep", {{"json", "dep,optional=flag"}}),
                               }};
  return info;
}

std::string show(const Rec& r) {
  std::string out = r.Name + "|" + std::to_string(r.Count) + "|" + (r.Flag ? "t" : "f") + "|";
  for (std::string_view t : r.Tags) out.append(t) += ",";
  out += "|";
  for (std::string_view t : r.Also) out.append(t) += ",";
  out += "|" + r.In.V + "|";
  for (const auto& i : r.Items) out += i.V + ",";
  out += "|";
  for (const auto& [k, v] : r.Attrs) out += k + "=" + v + ",";
  return out + "|" + r.Deep + "|" + r.Dep;
}

// The whole text read into a tree and mapped: the outcome to match.
std::string reference(const std::string& body, Rec& r) {
  auto value = read_json(body);
  if (!value) return "decode: " + value.error().text();
  Status failed = json_mapper().fill(*value, r);
  return failed ? failed->text() : "ok";
}

std::string decoded(const std::string& body, std::size_t block, Rec& r) {
  JsonBodyDecoder decoder(binding_plan(info_of<Rec>()));
  for (std::size_t at = 0; at < body.size() && !decoder.done(); at += block) {
    auto complete = decoder.feed(std::string_view(body).substr(at, block));
    if (!complete) return "decode: " + complete.error().text();
  }
  if (Status failed = decoder.finish()) return "decode: " + failed->text();
  Status failed = decoder.fill(&r);
  return failed ? failed->text() : "ok";
}

TEST(JsonBodyDecoder, MatchesReadingTheWholeTextIntoATree) {
  const std::string ok_rest = R"("name":"n","tags":["t"])";
  const std::vector<std::string> bodies = {
      // every kind bound, and keys that no field reads skipped whatever they hold
      R"({"name":"n","count":3,"flag":true,"tags":["a",1,1.50,null],"in":{"v":"x"},)"
      R"("items":[{"v":"i"},null],"attrs":{"k":"v","n":5},"a":{"b":"deep"},"dep":"d",)"
      R"("skip":{"deep":[1,[2,{"x":[]}],"s"]},"other":[true,null]})",
      // later keys win, also between a packed list and another value
      R"({"name":"a","name":"b","tags":["x"],"tags":["y",null]})",
      R"({"name":"n","tags":["x"],"tags":"[\"from text\"]"})",
      R"({"name":"n","tags":"x","tags":["c"]})",
      R"({"name":"n","tags":["x"],"tags":null})",
      // the list rules
      R"({"name":"n","tags":[]})",
      R"({"name":"n","tags":[null,null]})",
      R"({"name":"n","tags":["a",true]})",
      R"({"name":"n","tags":[{"a":[1]},"b"]})",
      R"({"name":"n","tags":[["a"]]})",
      R"({"name":"n","tags":"[\"a\",null]"})",
      R"({"name":"n","tags":"abc"})",
      R"({"name":"n","tags":5})",
      R"({"name":"n","tags":{}})",
      R"({"name":"n"})",
      // scalars given containers, nulls and the wrong kinds
      R"({"name":["x"],"tags":[]})",
      R"({"name":[["x"],"y"],"tags":[]})",
      R"({"name":"n","tags":[["a"],"b"]})",
      "{" + ok_rest + R"(,"count":{"a":{"b":1},"c":2}})",
      R"({"name":{"a":1},"tags":[]})",
      R"({"name":null})",
      R"({"name":5})",
      "{" + ok_rest + R"(,"count":"12"})",
      "{" + ok_rest + R"(,"count":1.5})",
      "{" + ok_rest + R"(,"count":[1]})",
      "{" + ok_rest + R"(,"flag":1})",
      "{" + ok_rest + R"(,"dep":"d"})",
      "{" + ok_rest + R"(,"in":[]})",
      "{" + ok_rest + R"(,"items":[1]})",
      "{" + ok_rest + R"(,"a":{"b":["x"]}})",
      // escapes, in keys too, and long texts that the parser hands over in pieces
      R"({"na\u006de":"caf\u00e9\n","tags":["\"q\"","x\\y"]})",
      "{\"name\":\"" + std::string(3000, 'x') + "\",\"tags\":[\"" + std::string(2000, 'y') + "\"," +
          std::string(500, '7') + ".25e-3]}",
      // a list long enough to be packed, with texts whose lengths take more
      // than one byte to write down
      "{\"name\":\"n\",\"tags\":[" +
          [] {
            std::string items;
            for (int i = 0; i < 20; ++i) items += "\"s\",null,";
            return items;
          }() +
          "\"" + std::string(200, 'm') + "\",\"" + std::string(20'000, 'l') + "\",\"t\",7]}",
      // top values other than an object; text after the first value
      "[]",
      "null",
      "\"s\"",
      "12",
      "true",
      "{}",
      "{" + ok_rest + "} trailing {",
      "12abc",
      // decoding failures win over mapping failures
      R"({"name":5,"tags":[true] x)",
      R"({"name":"n","tags":["a")",
      "{",
      "{\"skip\":" + std::string(1001, '[') + std::string(1001, ']') + "}",
      "\"\xff\"",
  };
  for (const std::string& body : bodies) {
    Rec want_record;
    const std::string want = reference(body, want_record);
    for (std::size_t block : {body.size() + 1, std::size_t{1}, std::size_t{7}}) {
      Rec got_record;
      EXPECT_EQ(decoded(body, block, got_record), want) << body << " in blocks of " << block;
      EXPECT_EQ(show(got_record), show(want_record)) << body << " in blocks of " << block;
    }
  }
}

TEST(JsonBodyDecoder, KeepsALongListPackedForTheFieldToTake) {
  std::string body = R"({"name":"n","tags":[)";
  const std::size_t n = 300'000;
  for (std::size_t i = 0; i < n; ++i) body += i % 3 == 0 ? "null," : "\"e\",";
  body.back() = ']';
  body += "}";

  JsonBodyDecoder decoder(binding_plan(info_of<Rec>()));
  auto complete = decoder.feed(body);
  ASSERT_TRUE(complete.ok() && *complete);
  Rec r;
  ASSERT_EQ(decoder.fill(&r), std::nullopt);
  ASSERT_EQ(r.Tags.size(), n);
  EXPECT_EQ(r.Tags[0], "");
  EXPECT_EQ(r.Tags[1], "e");
  EXPECT_EQ(r.Tags[n - 1], (n - 1) % 3 == 0 ? "" : "e");
  EXPECT_EQ(r.Also, r.Tags) << "a second field of the same key takes the list too";
}

}  // namespace

namespace {

// A decoding that ends early (a failure, a cancellation) or leaves a list
// untaken lets go of what it kept in steps.
TEST(JsonBodyDecoder, LetsGoOfLongListsInSteps) {
  std::string body = R"({"name":"n","tags":[)";
  for (int i = 0; i < 200'000; ++i) body += "\"abc\",";
  body.back() = ']';
  body += "}";
  JsonBodyDecoder decoder(binding_plan(info_of<Rec>()));
  auto complete = decoder.feed(body);
  ASSERT_TRUE(complete.ok() && *complete);
  int steps = 1;
  while (!decoder.release_some()) ++steps;
  EXPECT_GT(steps, 1);
}

}  // namespace
