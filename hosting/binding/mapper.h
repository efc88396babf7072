#pragma once

#include <span>
#include <string_view>

#include "hosting/binding/field_plan.h"
#include "hosting/binding/mapper_settings.h"
#include "hosting/binding/record_info.h"
#include "hosting/binding/value.h"
#include "hosting/common/error.h"

namespace hosting::binding {

class PackedTextList;

// A list of texts kept packed beside a tree (the request binder's JSON body
// decoder): the tree holds
// an empty list at `placeholder`, and a list-of-texts field that finds it
// there takes `list` instead.
struct PackedListEntry {
  const Value* placeholder;
  PackedTextList* list;
};

// Fills records from a Value tree, field by field, by each field's tag for the
// mapper's source. Instances are made once and only read afterwards, so any
// number of threads may fill their own records with one instance at once.
// Tags are parsed into a plan of the record type (MappingPlan); a caller that
// fills one record type often keeps its plan, the others have one built for
// each fill.
class Mapper {
 public:
  explicit constexpr Mapper(MapperSettings settings) : settings_(settings) {}

  // The plan of `info` for this mapper, to be kept and given to fill().
  MappingPlan plan(const RecordInfo& info) const { return MappingPlan(info, settings_); }

  // A map fills the record; a list fails with "type mismatch"; anything else
  // with "unsupported type on setting field value". The first failure ends
  // the fill; fields filled before it stay filled, the failing one may hold
  // part of its value. `plan` must come from this mapper's plan(). Lists
  // that stand packed beside `value` are moved into the field that takes
  // them.
  Status fill(const Value& value, const MappingPlan& plan, void* record,
              std::span<const PackedListEntry> packed = {}) const;

  // The same with a plan built for this fill only.
  Status fill(const Value& value, const RecordInfo& info, void* record) const;

  template <Described T>
  Status fill(const Value& value, T& record) const {
    return fill(value, info_of<T>(), &record);
  }

  const MapperSettings& settings() const noexcept { return settings_; }

 private:
  MapperSettings settings_;
};

}  // namespace hosting::binding
