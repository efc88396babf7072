/*
 * Describes small record types to the binding layer and fills them through a Mapper. Each describe
 * overload returns a static RecordInfo built from field, record_field and embedded_field entries
 * whose tags are keyed by source. The fill helpers parse text with read_json, hand the Value to
 * Mapper::fill and turn the outcome into a string: empty on success, the failure text otherwise.
 * The tests cover failure texts extended by every enclosing record, defaults of absent blocks,
 * optional and embedded records, lists of records, the inherit option and first use from many
 * threads.
 */
#include "hosting/binding/mapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hosting/binding/json_reader.h"
#include "hosting/binding/record_info.h"
#include "hosting/configload/config_mapper.h"
#include "hosting/request_binding/source_mappers.h"

namespace records {

using namespace hosting::binding;
using namespace std::chrono_literals;
using hosting::request_binding::json_mapper;

// A configuration shaped like the service's: embedded records at the top,
// blocks with defaults, optional blocks and a list of records.
struct LogLike {
  std::string Level;
  std::int64_t StackCooldownMillis = 0;
};
struct ListenerLike {
  std::string Host;
  std::int64_t Port = 0;
};
struct KeyLike {
  std::string Fingerprint;
  std::string KeyFile;
};
struct SignatureLike {
  bool Strict = false;
  std::chrono::nanoseconds Expiry{0};
  std::vector<KeyLike> PrivateKeys;
};
struct ServiceLike {
  std::string Name;
  LogLike Log;
  std::string Mode;
  ListenerLike Prometheus;
};
struct ServerLike : ServiceLike {
  std::int64_t Port = 0;
  SignatureLike Signature;
  hosting::TextList TraceIgnorePaths;
};
struct ConfigLike : ServerLike {};

// The overload is chosen by the static type of the pointer argument. The function-local static is
// built on the first call and returned by reference afterwards.
const RecordInfo& describe(const LogLike*) {
  static const RecordInfo info{
      "LogLike",
      {field<&LogLike::Level>("Level", {{"json", "Level,default=info,options=[debug,info,error]"}}),
       field<&LogLike::StackCooldownMillis>("StackCooldownMillis",
                                            {{"json", "StackCooldownMillis,default=100"}}, true)}};
  return info;
}
const RecordInfo& describe(const ListenerLike*) {
  static const RecordInfo info{
      "ListenerLike",
      {field<&ListenerLike::Host>("Host", {{"json", "Host,optional"}}),
       field<&ListenerLike::Port>("Port", {{"json", "Port,default=9101"}}, true)}};
  return info;
}
const RecordInfo& describe(const KeyLike*) {
  static const RecordInfo info{
      "KeyLike",
      {field<&KeyLike::Fingerprint>("Fingerprint", {{"json", "Fingerprint"}}),
       field<&KeyLike::KeyFile>("KeyFile", {{"json", "KeyFile"}})}};
  return info;
}
const RecordInfo& describe(const SignatureLike*) {
  static const RecordInfo info{
      "SignatureLike",
      {field<&SignatureLike::Strict>("Strict", {{"json", "Strict,default=false"}}),
       field<&SignatureLike::Expiry>("Expiry", {{"json", "Expiry,default=1h"}}),
       record_field<&SignatureLike::PrivateKeys>("PrivateKeys", {{"json", "PrivateKeys"}})}};
  return info;
}
const RecordInfo& describe(const ServiceLike*) {
  static const RecordInfo info{
      "ServiceLike",
      {field<&ServiceLike::Name>("Name", {{"json", "Name"}}),
       record_field<&ServiceLike::Log>("Log", {{"json", "Log"}}),
       field<&ServiceLike::Mode>("Mode",
                                 {{"json", "Mode,default=pro,options=dev|test|rt|pre|pro"}}),
       record_field<&ServiceLike::Prometheus>("Prometheus", {{"json", "Prometheus,optional"}})}};
  return info;
}
const RecordInfo& describe(const ServerLike*) {
  static const RecordInfo info{
      "ServerLike",
      {embedded_field<ServerLike, ServiceLike>("ServiceLike"),
       field<&ServerLike::Port>("Port", {{"json", "Port"}}, true),
       record_field<&ServerLike::Signature>("Signature", {{"json", "Signature,optional"}}),
       field<&ServerLike::TraceIgnorePaths>("TraceIgnorePaths",
                                            {{"json", "TraceIgnorePaths,optional"}})}};
  return info;
}
const RecordInfo& describe(const ConfigLike*) {
  static const RecordInfo info{"ConfigLike",
                               {embedded_field<ConfigLike, ServerLike>("ServerLike")}};
  return info;
}

// Leaves whose one tag decides whether an absent record of their type fails.
struct RequiredLeaf {
  std::string A;
};
struct OptionalLeaf {
  std::string A;
};
struct DefaultedLeaf {
  std::string A;
};
struct ForeignLeaf {
  std::string A;
};
struct NegatedLeaf {
  std::string A;
};
struct BadTagLeaf {
  std::string A;
};

// A static inside a function template exists once per Leaf instantiation. Each leaf type therefore
// gets its own RecordInfo, and the name, source and tag arguments matter only on the first call
// for that Leaf.
template <class Leaf>
const RecordInfo& leaf_info(const char* type_name, const char* source, const char* tag) {
  static const RecordInfo info{type_name, {field<&Leaf::A>("A", {{source, tag}})}};
  return info;
}
const RecordInfo& describe(const RequiredLeaf*) {
  return leaf_info<RequiredLeaf>("RequiredLeaf", "json", "a");
}
const RecordInfo& describe(const OptionalLeaf*) {
  return leaf_info<OptionalLeaf>("OptionalLeaf", "json", "a,optional");
}
const RecordInfo& describe(const DefaultedLeaf*) {
  return leaf_info<DefaultedLeaf>("DefaultedLeaf", "json", "a,default=x");
}
const RecordInfo& describe(const ForeignLeaf*) {
  return leaf_info<ForeignLeaf>("ForeignLeaf", "header", "a");
}
const RecordInfo& describe(const NegatedLeaf*) {
  return leaf_info<NegatedLeaf>("NegatedLeaf", "json", "a,optional=!b");
}
const RecordInfo& describe(const BadTagLeaf*) {
  return leaf_info<BadTagLeaf>("BadTagLeaf", "json", "a,default=1=2");
}

// A record holding one leaf under "leaf", with the tag options of `Tag`.
struct NoOptions {
  // Each tag type supplies the tag of Holder's one field as a compile-time constant, so one Holder
  // template yields required, optional and defaulted variants.
  static constexpr const char* tag = "leaf";
};
struct Optional {
  static constexpr const char* tag = "leaf,optional";
};
struct Defaulted {
  static constexpr const char* tag = "leaf,default=x";
};
template <class Leaf, class Tag = NoOptions>
struct Holder {
  Leaf leaf;
};
template <class Leaf, class Tag>
const RecordInfo& describe(const Holder<Leaf, Tag>*) {
  static const RecordInfo info{
      "Holder", {record_field<&Holder<Leaf, Tag>::leaf>("Leaf", {{"json", Tag::tag}})}};
  return info;
}

// Three levels of nesting, for the extension each level adds.
struct Inner {
  std::int64_t V = 0;
};
struct Middle {
  Inner I;
};
struct Outer {
  Middle M;
};
const RecordInfo& describe(const Inner*) {
  static const RecordInfo info{"Inner", {field<&Inner::V>("V", {{"json", "v"}})}};
  return info;
}
const RecordInfo& describe(const Middle*) {
  static const RecordInfo info{"Middle", {record_field<&Middle::I>("I", {{"json", "i"}})}};
  return info;
}
const RecordInfo& describe(const Outer*) {
  static const RecordInfo info{"Outer", {record_field<&Outer::M>("M", {{"json", "m"}})}};
  return info;
}

// Lists of records.
struct Element {
  std::string Name;
  Inner Sub;
};
struct ElementList {
  std::vector<Element> Items;
};
struct ElementListDefault {
  std::vector<Element> Items;
};
struct ElementListBadDefault {
  std::vector<Element> Items;
};
struct ListWrapper {
  ElementList H;
};
const RecordInfo& describe(const Element*) {
  static const RecordInfo info{"Element",
                               {field<&Element::Name>("Name", {{"json", "name"}}),
                                record_field<&Element::Sub>("Sub", {{"json", "sub,optional"}})}};
  return info;
}
const RecordInfo& describe(const ElementList*) {
  static const RecordInfo info{"ElementList",
                               {record_field<&ElementList::Items>("Items", {{"json", "items"}})}};
  return info;
}
const RecordInfo& describe(const ElementListDefault*) {
  static const RecordInfo info{
      "ElementListDefault",
      {record_field<&ElementListDefault::Items>(
          "Items", {{"json", R"(items,default=[{"name":"d1"},null,{"name":"d2"}])"}})}};
  return info;
}
const RecordInfo& describe(const ElementListBadDefault*) {
  static const RecordInfo info{
      "ElementListBadDefault",
      {record_field<&ElementListBadDefault::Items>("Items", {{"json", "items,default=[x]"}})}};
  return info;
}
const RecordInfo& describe(const ListWrapper*) {
  static const RecordInfo info{"ListWrapper",
                               {record_field<&ListWrapper::H>("H", {{"json", "h"}})}};
  return info;
}

// Embedded records, plain and optional.
struct Base {
  std::string Name;
  std::string Host;
};
struct Derived : Base {
  std::int64_t Port = 0;
};
struct OptionalBase : Base {
  std::int64_t Port = 0;
};
struct DerivedHolder {
  Derived D;
};
const RecordInfo& describe(const Base*) {
  static const RecordInfo info{"Base",
                               {field<&Base::Name>("Name", {{"json", "name"}}),
                                field<&Base::Host>("Host", {{"json", "host,optional"}})}};
  return info;
}
const RecordInfo& describe(const Derived*) {
  static const RecordInfo info{
      "Derived",
      {embedded_field<Derived, Base>("Base"), field<&Derived::Port>("Port", {{"json", "port"}})}};
  return info;
}
const RecordInfo& describe(const OptionalBase*) {
  static const RecordInfo info{"OptionalBase",
                               {embedded_field<OptionalBase, Base>("Base", {{"json", ",optional"}}),
                                field<&OptionalBase::Port>("Port", {{"json", "port,optional"}})}};
  return info;
}
const RecordInfo& describe(const DerivedHolder*) {
  static const RecordInfo info{"DerivedHolder",
                               {record_field<&DerivedHolder::D>("D", {{"json", "d"}})}};
  return info;
}

// Keys looked up in the enclosing maps too.
struct InheritInner {
  std::string Region;
  std::map<std::string, std::string> Labels;
};
struct InheritOuter {
  InheritInner In;
  std::string Region;
};
const RecordInfo& describe(const InheritInner*) {
  static const RecordInfo info{
      "InheritInner",
      {field<&InheritInner::Region>("Region", {{"json", "region,inherit"}}),
       field<&InheritInner::Labels>("Labels", {{"json", "labels,inherit,optional"}})}};
  return info;
}
const RecordInfo& describe(const InheritOuter*) {
  static const RecordInfo info{
      "InheritOuter",
      {record_field<&InheritOuter::In>("In", {{"json", "in"}}),
       field<&InheritOuter::Region>("Region", {{"json", "region,optional"}})}};
  return info;
}

}  // namespace records

namespace {

using namespace records;
using hosting::configload::config_mapper;

// Bad test JSON is reported with its own prefix, so it cannot pass for a mapper failure.
template <class T>
std::string fill(const Mapper& mapper, std::string_view json, T& record) {
  auto value = read_json(json);
  if (!value) return "bad test input: " + value.error().text();
  auto failure = mapper.fill(*value, record);
  return failure ? failure->text() : "";
}

template <class T>
std::string fill(const Mapper& mapper, std::string_view json) {
  // Value-initialised, so every case starts from a zero record.
  T record{};
  return fill(mapper, json, record);
}

TEST(ConfigurationRecords, FailuresNameKeysAndBlocks) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({})", R"(field "Name" is not set)"},
      {R"({"name":"svc"})", R"(field "Port" is not set)"},
      {R"({"name":"svc","port":null})", R"(field "Port" mustn't be nil)"},
      {R"({"name":"svc","port":1,"mode":null})", R"(field "mode" mustn't be nil)"},
      {R"({"name":"svc","port":1,"mode":"PRO"})",
       R"(error: value "PRO" is not defined in options "[dev test rt pre pro]")"},
      {R"({"name":"svc","port":1,"log":null})", R"(field "Log" mustn't be nil)"},
      {R"({"name":"svc","port":1,"log":5})",
       R"(type mismatch for field "Log", expect "struct", actual "LogLike")"},
      {R"({"name":"svc","port":1,"log":{"level":"verbose"}})",
       R"(error: value "verbose" is not defined in options "[debug info error]", )"
       R"(fullName: Log, field: Level, type: string)"},
      {R"({"name":"svc","port":1,"log":{"stackcooldownmillis":1.5}})",
       R"(parsing "1.5": invalid syntax, fullName: Log, field: StackCooldownMillis, type: int)"},
      {R"({"name":"svc","port":1,"prometheus":{"port":"80"}})",
       R"(type mismatch for field "prometheus.port", fullName: prometheus, field: Port, type: int)"},
      {R"({"name":"svc","port":1,"signature":{}})",
       R"(type mismatch for field "signature.PrivateKeys", fullName: signature, )"
       R"(field: PrivateKeys, type: )"},
      {R"({"name":"svc","port":1,"signature":{"privatekeys":[{"fingerprint":"f"}]}})",
       R"(field "KeyFile" is not set, fullName: signature, field: PrivateKeys, type: )"},
      {R"({"name":"svc","port":1,"signature":{"expiry":5,"privatekeys":[]}})",
       R"(type mismatch for field "signature.expiry", fullName: signature, field: Expiry, )"
       R"(type: Duration)"},
      {R"({"name":"svc","port":1,"signature":{"expiry":"5","privatekeys":[]}})",
       R"(parsing duration "5": missing unit, fullName: signature, field: Expiry, type: Duration)"},
  };
  // config_mapper matches the lower-case keys used here, such as "name" for Name. The failure
  // names the field ("Port") for a plain tag, but the lower-case key ("mode") for a tag with
  // options. Nested failures append ", fullName: ..., field: ..., type: ...".
  for (const auto& c : cases) {
    EXPECT_EQ(fill<ConfigLike>(config_mapper(), c.json), c.want) << c.json;
  }
}

TEST(ConfigurationRecords, AbsentBlocksTakeDefaultsOnlyWhenNotOptional) {
  ConfigLike config;
  // The reference overload keeps the filled record for inspection.
  ASSERT_EQ(fill(config_mapper(), R"({"name":"svc","port":8080})", config), "");
  EXPECT_EQ(config.Name, "svc");
  EXPECT_EQ(config.Port, 8080);
  EXPECT_EQ(config.Mode, "pro");
  EXPECT_EQ(config.Log.Level, "info");  // an absent plain block takes its defaults
  EXPECT_EQ(config.Log.StackCooldownMillis, 100);
  EXPECT_EQ(config.Prometheus.Port, 0);  // an absent optional block stays zero
  EXPECT_EQ(config.Signature.Expiry, 0ns);

  ConfigLike present;
  ASSERT_EQ(fill(config_mapper(), R"({"name":"svc","port":1,"prometheus":{}})", present), "");
  // A present but empty optional block is filled, so its default applies: Port becomes 9101.
  EXPECT_EQ(present.Prometheus.Port, 9101);

  ConfigLike null_block;
  // null for an optional block is treated like an absent one: Port stays 0.
  ASSERT_EQ(fill(config_mapper(), R"({"name":"svc","port":1,"prometheus":null})", null_block), "");
  EXPECT_EQ(null_block.Prometheus.Port, 0);
}

TEST(ConfigurationRecords, ListsOfRecordsFromAListOrFromAText) {
  ConfigLike config;
  ASSERT_EQ(fill(config_mapper(),
                 R"({"name":"s","port":1,"signature":{"expiry":"90m","privatekeys":[]}})", config),
            "");
  EXPECT_EQ(config.Signature.Expiry, 90min);
  EXPECT_TRUE(config.Signature.PrivateKeys.empty());

  ConfigLike from_text;
  // PrivateKeys arrives as a text holding a JSON array. It is decoded into two elements, and the
  // null element stays zero with an empty KeyFile.
  ASSERT_EQ(fill(config_mapper(),
                 R"({"name":"s","port":1,"signature":{"privatekeys":)"
                 R"("[{\"fingerprint\":\"f\",\"keyfile\":\"k\"},null]"}})",
                 from_text),
            "");
  ASSERT_EQ(from_text.Signature.PrivateKeys.size(), 2u);
  EXPECT_EQ(from_text.Signature.PrivateKeys[0].KeyFile, "k");
  EXPECT_EQ(from_text.Signature.PrivateKeys[1].KeyFile, "");
  // Expiry gets its 1h default here because the signature block is present, whereas an absent
  // optional signature left it at 0ns.
  EXPECT_EQ(from_text.Signature.Expiry, 1h);
}

TEST(RequiredRecords, AnAbsentRecordFailsOnlyWhenItsFieldsCannotDoWithoutKeys) {
  // An absent record fails under its own key when its field needs the key. This holds for a plain
  // tag, for a field tagged only for "header", and for one that is optional only against another
  // key.
  EXPECT_EQ(fill<Holder<RequiredLeaf>>(json_mapper(), "{}"), R"("leaf" is not set)");
  EXPECT_EQ(fill<Holder<ForeignLeaf>>(json_mapper(), "{}"), R"("leaf" is not set)");
  EXPECT_EQ(fill<Holder<NegatedLeaf>>(json_mapper(), "{}"), R"("leaf" is not set)");
  // A malformed tag on the inner field is reported instead of the absence.
  EXPECT_EQ(fill<Holder<BadTagLeaf>>(json_mapper(), "{}"),
            R"(field "A" has wrong tag value "default")");
  // The leaf's only field is optional, so the absent record fills, and nesting it again does not
  // change the outcome.
  EXPECT_EQ(fill<Holder<OptionalLeaf>>(json_mapper(), "{}"), "");
  EXPECT_EQ(fill<Holder<Holder<RequiredLeaf>>>(json_mapper(), "{}"), R"("leaf" is not set)");
  EXPECT_EQ(fill<Holder<Holder<OptionalLeaf>>>(json_mapper(), "{}"), "");

  Holder<DefaultedLeaf> defaulted;
  ASSERT_EQ(fill(json_mapper(), "{}", defaulted), "");
  EXPECT_EQ(defaulted.leaf.A, "x");  // filled from an empty map: defaults apply

  Holder<DefaultedLeaf, Optional> optional;
  ASSERT_EQ(fill(json_mapper(), "{}", optional), "");
  EXPECT_EQ(optional.leaf.A, "");  // optional and absent: defaults do not apply
  ASSERT_EQ(fill(json_mapper(), R"({"leaf":{}})", optional), "");
  EXPECT_EQ(optional.leaf.A, "x");

  // A default on a record-valued field is refused with the generic "unsupported type" text.
  EXPECT_EQ((fill<Holder<DefaultedLeaf, Defaulted>>(json_mapper(), "{}")),
            "unsupported type on setting field value");
}

TEST(NestedRecords, FailuresAreExtendedByEveryEnclosingRecord) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({"m":{"i":{"v":"x"}}})", R"(type mismatch for field "m.i.v", fullName: m.i, field: V, )"
                                   R"(type: int64, fullName: m, field: I, type: Inner)"},
      {R"({"m":{"i":5}})",
       R"(type mismatch for field "m.i", expect "struct", actual "Inner", fullName: m, field: I, )"
       R"(type: Inner)"},
      {R"({"m":"x"})", R"(type mismatch for field "m")"},
      {R"({"m":null})", R"(field "m" mustn't be nil)"},
      {R"({"m":{"i":{"v":null}}})",
       R"(field "v" mustn't be nil, fullName: m.i, field: V, type: int64, fullName: m, field: I, )"
       R"(type: Inner)"},
      {R"({"m":{"i":{"v":7}}})", ""},
  };
  // Trace of the first case: the inner failure names the dotted key "m.i.v". Then Middle appends
  // "fullName: m.i, field: V, type: int64", and Outer appends "fullName: m, field: I, type:
  // Inner", innermost first.
  for (const auto& c : cases) EXPECT_EQ(fill<Outer>(json_mapper(), c.json), c.want) << c.json;
}

TEST(RecordLists, ElementsStartTheirNamesAfresh) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({"items":[{"name":"a"},5]})", "type mismatch"},
      {R"({"items":[{}]})", R"(field "name" is not set)"},
      {R"({"items":[{"name":"a","sub":{"v":"x"}}]})",
       R"(type mismatch for field "sub.v", fullName: sub, field: V, type: int64)"},
      {R"({"items":true})", R"(type mismatch for field "items")"},
      {R"({"items":"[5]"})", "type mismatch"},
      {R"({"items":"[{"})", "string: `[{`, error: `incomplete JSON`"},
      {R"({})", R"(type mismatch for field "items")"},
  };
  // Element failures start their key afresh: "sub.v" rather than "items.sub.v". A non-optional
  // absent "items" fails as a type mismatch, not as "not set".
  for (const auto& c : cases) EXPECT_EQ(fill<ElementList>(json_mapper(), c.json), c.want) << c.json;

  // The enclosing record appends its own suffix, but the element's key still starts fresh.
  EXPECT_EQ(fill<ListWrapper>(json_mapper(), R"({"h":{"items":[{}]}})"),
            R"(field "name" is not set, fullName: h, field: Items, type: )");
}

TEST(RecordLists, NullElementsStayZeroAndAllNullKeepsTheList) {
  ElementList list;
  ASSERT_EQ(fill(json_mapper(), R"({"items":[{"name":"a"},null,{"name":"b"}]})", list), "");
  ASSERT_EQ(list.Items.size(), 3u);
  EXPECT_EQ(list.Items[0].Name, "a");
  EXPECT_EQ(list.Items[1].Name, "");
  EXPECT_EQ(list.Items[2].Name, "b");

  // A list of only nulls leaves the three items from before in place, while an empty list clears
  // them.
  ASSERT_EQ(fill(json_mapper(), R"({"items":[null,null]})", list), "");
  EXPECT_EQ(list.Items.size(), 3u);
  ASSERT_EQ(fill(json_mapper(), R"({"items":[]})", list), "");
  EXPECT_TRUE(list.Items.empty());

  ElementListDefault defaulted;
  ASSERT_EQ(fill(json_mapper(), "{}", defaulted), "");
  ASSERT_EQ(defaulted.Items.size(), 3u);
  EXPECT_EQ(defaulted.Items[2].Name, "d2");
  EXPECT_EQ(fill<ElementListBadDefault>(json_mapper(), "{}"),
            "string: `[x]`, error: `syntax error`");
}

TEST(EmbeddedRecords, MembersCountAsTheEnclosingRecordsOwn) {
  Derived d;
  ASSERT_EQ(fill(json_mapper(), R"({"name":"n","host":"h","port":1})", d), "");
  EXPECT_EQ(d.Name, "n");
  EXPECT_EQ(d.Host, "h");
  EXPECT_EQ(d.Port, 1);
  // Members of the embedded Base are checked as Derived's own, so the missing key reads "name".
  EXPECT_EQ(fill<Derived>(json_mapper(), R"({"port":1})"), R"(field "name" is not set)");
  // Inside a holder the key gains the holder's prefix ("d.name"), and the suffix names the
  // embedded field Base.
  EXPECT_EQ(fill<DerivedHolder>(json_mapper(), R"({"d":{"port":1}})"),
            R"(field "d.name" is not set, fullName: d, field: Base, type: Base)");
}

TEST(EmbeddedRecords, AnOptionalOneIsAllOrNothing) {
  OptionalBase none;
  ASSERT_EQ(fill(json_mapper(), "{}", none), "");
  EXPECT_EQ(none.Name, "");

  OptionalBase named;
  ASSERT_EQ(fill(json_mapper(), R"({"name":"n"})", named), "");
  EXPECT_EQ(named.Name, "n");

  // "host" alone starts Base without its required "name", so the embedded record is reported as
  // not fully set.
  EXPECT_EQ(fill<OptionalBase>(json_mapper(), R"({"host":"h"})"), R"("Base" is not fully set)");
}

TEST(Inherit, AbsentKeysComeFromEnclosingMaps) {
  InheritOuter outer;
  // "in" is empty, so Region is inherited from the top-level "region".
  ASSERT_EQ(fill(json_mapper(), R"({"region":"eu","in":{}})", outer), "");
  EXPECT_EQ(outer.In.Region, "eu");
  ASSERT_EQ(fill(json_mapper(), R"({"region":"eu","in":{"region":"us"}})", outer), "");
  // A key inside "in" wins over the inherited one.
  EXPECT_EQ(outer.In.Region, "us");
  // With no "region" anywhere, the dotted key is reported.
  EXPECT_EQ(fill<InheritOuter>(json_mapper(), R"({"in":{}})"),
            R"(field "in.region" is not set, fullName: in, field: Region, type: string)");

  // A found map is completed from the same key further out; the tree the
  // caller handed in stays as it was.
  auto value = read_json(R"({"region":"eu","labels":{"a":"1","b":"2"},"in":{"labels":{"a":"x"}}})");
  ASSERT_TRUE(value.ok());
  InheritOuter merged;
  ASSERT_FALSE(json_mapper().fill(*value, merged));
  // "a" comes from the inner map and "b" is added from the outer "labels".
  EXPECT_EQ(merged.In.Labels, (std::map<std::string, std::string>{{"a", "x"}, {"b", "2"}}));
  // The inner "labels" in the parsed tree still has one entry, so the merge is not written back
  // into the caller's Value.
  EXPECT_EQ(value->as_map().find("in")->as_map().find("labels")->as_map().size(), 1u);
}

// Many threads filling a record type nobody has used yet, each with a plan
// of its own, all fill it alike.
TEST(Concurrency, FirstUseFromManyThreads) {
  struct Fresh {
    std::string Name;
    std::vector<KeyLike> Keys;
  };
  // Fresh has no describe overload, so its RecordInfo is passed explicitly with a pointer to the
  // record; Keys still resolves through describe(const KeyLike*).
  static const RecordInfo info{"Fresh",
                               {field<&Fresh::Name>("Name", {{"json", "name,default=anon"}}),
                                record_field<&Fresh::Keys>("Keys", {{"json", "keys"}})}};
  auto value = read_json(R"({"keys":[{"Fingerprint":"f","KeyFile":"k"}]})");
  ASSERT_TRUE(value.ok());

  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, and each thread writes only its own slot of failures, so no counter
    // is shared.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Fresh record;
        // Each fill must report no failure, apply the "anon" default and produce one key with
        // KeyFile "k".
        if (json_mapper().fill(*value, info, &record) || record.Name != "anon" ||
            record.Keys.size() != 1 || record.Keys[0].KeyFile != "k") {
          ++failures[t];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Comparing whole vectors shows which thread failed and how often.
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
