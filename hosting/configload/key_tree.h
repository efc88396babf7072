#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hosting/binding/record_info.h"
#include "hosting/binding/value.h"
#include "hosting/common/result.h"

namespace hosting::configload {

// The keys a record accepts from a configuration file, level by level: each
// field's declared name in lower case, the fields of embedded records merged
// into the level that embeds them, a nested record's or a list element's
// keys as the children of its field, and a map field as a level whose keys
// are free. Records must not contain themselves.
struct KeyTree {
  struct Child;
  std::vector<Child> children;
  bool free = false;

  const KeyTree* find(std::string_view key) const;
};

struct KeyTree::Child {
  std::string key;
  KeyTree tree;
};

// Fails with "conflict key %s, pay attention to anonymous fields" when two
// fields of one level fold to the same key (%s: the dotted lower-case path).
Result<KeyTree> key_tree_of(const binding::RecordInfo& info);

// Gives every key of `value` that matches a key of the tree without regard
// to case the tree's lower-case spelling, level by level, list elements
// against their field's tree. Keys at free levels and keys that match
// nothing stay as written.
void rekey(binding::Value& value, const KeyTree& tree);

}  // namespace hosting::configload
