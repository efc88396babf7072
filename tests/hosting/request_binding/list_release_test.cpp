/*
 * Checks that holds_long_lists and release_long_lists treat only the long text lists of a record
 * as lists to hand off, including one reached through an embedded record, and leave short lists
 * and scalar fields as they were. The record is checked before it holds anything long, filled past
 * that point, released by running the returned task to its end, and checked again.
 */
#include "hosting/request_binding/list_release.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hosting/request_binding/request_fixture.h"

namespace {

using namespace hosting::binding;
using hosting::request_binding::holds_long_lists;
using hosting::request_binding::release_long_lists;

// Embedded into Outer, so its list is reached only through the embedded field entry and not as a
// field of Outer itself.
struct Inner {
  hosting::TextList Deep;
};

const RecordInfo& describe(const Inner*) {
  static const RecordInfo info{"Inner", {field<&Inner::Deep>("Deep", {{"json", "deep"}})}};
  return info;
}

struct Outer : Inner {
  hosting::TextList Long;
  hosting::TextList Short;
  std::string Name;
};

const RecordInfo& describe(const Outer*) {
  static const RecordInfo info{"Outer",
                               {
                                   embedded_field<Outer, Inner>("Inner"),
                                   field<&Outer::Long>("Long", {{"json", "long"}}),
                                   field<&Outer::Short>("Short", {{"json", "short"}}),
                                   field<&Outer::Name>("Name", {{"json", "name"}}),
                               }};
  return info;
}

// The long lists, embedded ones too, leave the record for a task of their
// own; everything else stays.
TEST(ReleaseLongLists, TakesOnlyTheLongListsOutOfTheRecord) {
  Outer record;
  record.Short = {"a", "b"};
  record.Name = "n";
  EXPECT_FALSE(holds_long_lists(record));

  // Two long lists of different shapes: 200000 one-character texts, and 20000 thirty-character
  // texts inside the embedded part.
  for (int i = 0; i < 200'000; ++i) record.Long.push_back("x");
  for (int i = 0; i < 20'000; ++i) record.Deep.push_back(std::string(30, 'y'));
  ASSERT_TRUE(holds_long_lists(record));
  // release_long_lists returns a task; run_blocking drives it until it finishes, so the checks
  // below see the record after the release.
  hosting::http::run_blocking(release_long_lists(record));
  EXPECT_TRUE(record.Long.empty());
  EXPECT_TRUE(record.Deep.empty());
  // The two-element list and the name show that a release empties only the long lists.
  EXPECT_EQ(record.Short, (hosting::TextList{"a", "b"}));
  EXPECT_EQ(record.Name, "n");
  EXPECT_FALSE(holds_long_lists(record));
}

}  // namespace
