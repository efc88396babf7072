#pragma once

#include <span>
#include <string_view>

#include "hosting/binding/mapper_settings.h"
#include "hosting/binding/record_info.h"
#include "hosting/binding/value.h"
#include "hosting/common/error.h"

namespace hosting::binding {

class PackedTextList;

// A list of texts kept packed beside a tree (JsonBodyDecoder): the tree holds
// an empty list at `placeholder`, and a list-of-texts field that finds it
// there takes `list` instead.
struct PackedListEntry {
  const Value* placeholder;
  PackedTextList* list;
};

// Fills records from a Value tree, field by field, by each field's tag for the
// mapper's source. Instances are made once and only read afterwards, so any
// number of threads may fill their own records with one instance at once.
// Tags are parsed once per record type into a field plan, on first use.
class Mapper {
 public:
  explicit constexpr Mapper(MapperSettings settings) : settings_(settings) {}

  // A map fills the record; a list fails with "type mismatch"; anything else
  // with "unsupported type on setting field value". The first failure ends
  // the fill; fields filled before it stay filled, the failing one may hold
  // part of its value. `info` must live as long as the process (the static
  // table of a describe() does): plans are cached by its address.
  Status fill(const Value& value, const RecordInfo& info, void* record) const;

  // The same, with lists that stand packed beside `value`; a list is moved
  // into the field that takes it.
  Status fill(const Value& value, const RecordInfo& info, void* record,
              std::span<const PackedListEntry> packed) const;

  template <Described T>
  Status fill(const Value& value, T& record) const {
    return fill(value, info_of<T>(), &record);
  }

  const MapperSettings& settings() const noexcept { return settings_; }

 private:
  MapperSettings settings_;
};

// The instances the request binder uses; the configuration's own mapper
// lives with the configuration loader (hosting/configload/config_mapper.h).
const Mapper& path_mapper();    // "path", values as text, keys unchanged
const Mapper& form_mapper();    // "form", values as text, keys unchanged
const Mapper& header_mapper();  // "header", values as text, canonical header keys
const Mapper& json_mapper();    // "json", typed values, keys unchanged

}  // namespace hosting::binding
