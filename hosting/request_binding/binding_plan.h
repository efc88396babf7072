#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "hosting/binding/field_plan.h"
#include "hosting/binding/record_info.h"

namespace hosting::request_binding {

// What the JSON body decoder keeps of the value of one key of the top object.
enum class Capture : std::uint8_t {
  Skip,      // no field reads the key
  Shape,     // only scalar fields (or a presence test) read it: a list or
             // object is refused whatever it holds, so only its kind is kept
  TextList,  // only list-of-texts fields read it: a list is kept packed
  Tree,      // anything else: the whole value
};

struct KeyCapture {
  std::string_view key;
  Capture capture;
  unsigned list_fields = 0;  // list-of-texts fields that read the key
};

// What is kept of each key of a record's top map.
struct JsonKeyTable {
  bool keep_all = false;  // a walk may look outside its own map: keep every key whole
  std::vector<KeyCapture> keys;
};

// All that binding a request into one record type needs, worked out once:
// the record's plan for each source's mapper, the header names its fields
// look up, whether any field takes a form value, and what the JSON body
// decoder keeps of each key. Only read once built, so any number of
// requests may bind with one plan at once.
struct BindingPlan {
  explicit BindingPlan(const binding::RecordInfo& info);
  BindingPlan(const BindingPlan&) = delete;
  BindingPlan& operator=(const BindingPlan&) = delete;

  const binding::RecordInfo& info;
  binding::MappingPlan path;
  binding::MappingPlan form;
  binding::MappingPlan header;
  binding::MappingPlan json;

  // The header names the record's fields look up; none when a field may
  // look anywhere (then every header goes into the map).
  std::optional<std::vector<std::string_view>> header_keys;
  // Whether any field can take a value from the form. When none can, form
  // values are checked but never collected: a large form of many small
  // pairs then costs no memory beyond its text.
  bool form_taken = false;
  JsonKeyTable json_keys;
};

// The binding plan of `info`, built on first use and kept for the life of
// the process, found by `info`'s address: `info` must live as long (the
// static table of a describe() does). Safe to call from any number of
// threads; a hit costs one atomic load and a short scan, no lock.
const BindingPlan& binding_plan(const binding::RecordInfo& info);

}  // namespace hosting::request_binding
