/*
 * Builds, from a record's description, the tree of lower-case keys it accepts, and renames a
 * parsed value's keys to match that tree. key_tree_of walks the fields once through add_fields.
 * rekey then walks the value and the tree together, using find's linear scan at each level.
 */
#include "hosting/configload/key_tree.h"

namespace hosting::configload {
namespace {

using binding::FieldKind;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Embedded records add to the same level under the same prefix, so their fields conflict with the
// embedder's as siblings would. For example, Host and host both give "conflict key host", or
// "conflict key server.host" under a field server.
Status add_fields(const binding::RecordInfo& info, const std::string& prefix, KeyTree& level) {
  for (const binding::FieldInfo& field : info.fields) {
    if (field.kind == FieldKind::Embedded) {
      if (auto failed = add_fields(field.record(), prefix, level)) return failed;
      continue;
    }
    std::string key = lower(field.name);
    std::string path = prefix.empty() ? key : prefix + "." + key;
    if (level.find(key) != nullptr) {
      return Error("conflict key " + path + ", pay attention to anonymous fields");
    }
    KeyTree child;
    if (field.kind == FieldKind::Record || field.kind == FieldKind::RecordList) {
      if (auto failed = add_fields(field.record(), path, child)) return failed;
    } else if (field.kind == FieldKind::TextMap) {
      child.free = true;
    }
    level.children.push_back({std::move(key), std::move(child)});
  }
  return std::nullopt;
}

}  // namespace

const KeyTree* KeyTree::find(std::string_view key) const {
  for (const Child& child : children) {
    if (child.key == key) return &child.tree;
  }
  return nullptr;
}

Result<KeyTree> key_tree_of(const binding::RecordInfo& info) {
  KeyTree root;
  if (auto failed = add_fields(info, "", root)) return *failed;
  return root;
}

void rekey(binding::Value& value, const KeyTree& tree) {
  if (value.is_list()) {
    for (binding::Value& item : value.as_list()) rekey(item, tree);
    return;
  }
  if (!value.is_map() || tree.free) return;
  // Keys are replaced in place. An exact match is tried first, so keys already in lower case skip
  // the fold; "Port" misses, folds to "port" and is renamed.
  for (auto& [key, item] : value.as_map().entries()) {
    const KeyTree* child = tree.find(key);
    if (child == nullptr) {
      std::string folded = lower(key);
      child = tree.find(folded);
      // An unmatched key keeps its spelling, and nothing beneath it is visited.
      if (child == nullptr) continue;
      key = std::move(folded);
    }
    rekey(item, *child);
  }
}

}  // namespace hosting::configload
