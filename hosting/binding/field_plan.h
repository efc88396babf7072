#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/binding/mapper_settings.h"
#include "hosting/binding/record_info.h"
#include "hosting/binding/tag_options.h"
#include "hosting/binding/value.h"
#include "hosting/common/error.h"

namespace hosting::binding {

struct RecordPlan;

// One field of a record as one mapper sees it: its tag parsed, its keys
// transformed and its default pre-read, so that filling does lookups only.
struct FieldPlan {
  const FieldInfo* info = nullptr;
  Status tag_error;  // returned when the walk reaches the field

  TagOptions options;
  std::string lookup_key;          // after the mapper's key transformation
  bool dotted = false;             // lookup_key is a path
  std::vector<std::string> steps;  // the path's steps, empty ones dropped
  std::string printed_key;         // the key as failure texts print it
  std::string dependency_key;      // optional=OTHER: OTHER transformed, "!" dropped
  bool dependency_negated = false;
  std::string allowed_text;  // the allowed values as "[a b c]"
  std::string_view type_name;

  // Record and Embedded fields: the nested record's plan for the same mapper.
  const RecordPlan* nested = nullptr;

  // List fields with a default: the default read once, or why it cannot be.
  TextList text_list_default;
  Value record_list_default;
  Status list_default_error;

  // RecordList fields: the element's plan (a record may hold a list of its
  // own type: then it is the record's own plan).
  const RecordPlan* element = nullptr;
};

// A record type as one mapper sees it: the fields that take part, in order
// (fields tagged only for other sources are left out).
struct RecordPlan {
  const RecordInfo* info = nullptr;
  std::vector<FieldPlan> fields;
  // Whether an absent record of this type fails ("%q is not set") rather than
  // being filled from an empty map, or the tag error met deciding it.
  bool required = false;
  Status required_error;
};

// The plans of a record type and of every record type reachable from it, as
// a mapper with `settings` sees them, built at once: filling then does
// lookups only. Made once and only read afterwards, so any number of threads
// may fill with one plan at once. The plans stay where they are when the
// MappingPlan moves. Keeps no cache: who fills often keeps the plan.
class MappingPlan {
 public:
  MappingPlan(const RecordInfo& info, const MapperSettings& settings);

  const RecordPlan& root() const noexcept { return *plans_.front(); }
  const MapperSettings& settings() const noexcept { return settings_; }

 private:
  MapperSettings settings_;
  std::vector<std::unique_ptr<RecordPlan>> plans_;  // the root's first
};

// How a walk of a record's plan may look up a key of the map it reads.
enum class KeyLookup : std::uint8_t {
  presence,  // another field's "optional=KEY": whether the key is there
  path,      // the first step of a dotted key: anything below it
  value,     // a field's own key, read as the field's kind
};

// Whether a walk of `plan` may look a key up outside the map it is given (a
// field that inherits from enclosing maps), here or in any record below it.
bool reaches_out(const RecordPlan& plan);

// Hands `visit` each key of the map given to a walk of `plan` that the walk
// may look up (embedded records read the same map), with how, and for
// `value` the field's kind. Keys may repeat. Only meaningful when the plan
// does not reach out.
void visit_top_keys(const RecordPlan& plan,
                    const std::function<void(std::string_view, KeyLookup, FieldKind)>& visit);

}  // namespace hosting::binding
