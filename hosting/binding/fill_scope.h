#pragma once

#include <string>
#include <string_view>

#include "hosting/binding/field_plan.h"
#include "hosting/binding/value.h"

namespace hosting::binding {

// Where a record is being filled: the printed names and the maps of the
// records around it. Full names are joined from it only when a failure needs
// one, so the success path builds no names.
struct Scope {
  const Scope* parent = nullptr;
  std::string_view name;  // printed key of this record; empty at a root
  const Object* map = nullptr;
  bool extends = false;  // a nested record: failures of its fields get extended
};

// The dotted name failure texts print: the enclosing records' keys, then
// `last` (or the field's printed key) when given.
std::string full_name(const Scope& scope, std::string_view last = {});
std::string full_name(const Scope& scope, const FieldPlan& fp);

}  // namespace hosting::binding
