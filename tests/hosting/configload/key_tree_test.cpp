/*
 * Checks that key_tree_of refuses a record whose keys clash once lowercased: between two fields of
 * one record, between a field and one of an embedded record, and inside a nested record. Each
 * describe overload builds a RecordInfo listing one test type's fields once, as a function-local
 * static, and returns it by reference.
 */
#include "hosting/configload/key_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace hosting::configload {
namespace {

struct Inner {
  std::string Name;
};

// Host and host differ only in case, so both fold to the key host.
struct Clash : Inner {
  std::string Host;
  std::string host;
};

// NAME clashes with the embedded Inner's Name: both fold to name.
struct EmbeddedClash : Inner {
  std::string NAME;
};

struct Nested {
  Clash Block;
};

const binding::RecordInfo& describe(const Inner*) {
  static const binding::RecordInfo info{"Inner", {binding::field<&Inner::Name>("Name")}};
  return info;
}
const binding::RecordInfo& describe(const Clash*) {
  static const binding::RecordInfo info{
      "Clash", {binding::field<&Clash::Host>("Host"), binding::field<&Clash::host>("host")}};
  return info;
}
const binding::RecordInfo& describe(const EmbeddedClash*) {
  static const binding::RecordInfo info{"EmbeddedClash",
                                        {binding::embedded_field<EmbeddedClash, Inner>("Inner"),
                                         binding::field<&EmbeddedClash::NAME>("NAME")}};
  return info;
}
const binding::RecordInfo& describe(const Nested*) {
  static const binding::RecordInfo info{"Nested", {binding::record_field<&Nested::Block>("Block")}};
  return info;
}

TEST(KeyTree, RefusesKeysThatFoldTogether) {
  auto flat = key_tree_of(binding::info_of<Clash>());
  ASSERT_FALSE(flat.ok());
  // The reported key is the lowercased form.
  EXPECT_EQ(flat.error().text(), "conflict key host, pay attention to anonymous fields");

  // An embedded record's keys share the level that embeds it.
  auto embedded = key_tree_of(binding::info_of<EmbeddedClash>());
  ASSERT_FALSE(embedded.ok());
  EXPECT_EQ(embedded.error().text(), "conflict key name, pay attention to anonymous fields");

  auto nested = key_tree_of(binding::info_of<Nested>());
  ASSERT_FALSE(nested.ok());
  // A clash inside a nested record is named by its dotted, lowercased path.
  EXPECT_EQ(nested.error().text(), "conflict key block.host, pay attention to anonymous fields");
}

}  // namespace
}  // namespace hosting::configload
