#pragma once

#include <string_view>

#include "hosting/binding/field_plan.h"
#include "hosting/binding/fill_scope.h"
#include "hosting/binding/value.h"
#include "hosting/common/error.h"

// How one scalar field (text, integer, uint32, float, bool, Duration) takes
// its value: from a typed tree value, from a text, from the environment or
// from its default. The mapper decides which source applies; these rules
// decide what the value becomes and which failure text a bad one gives.
// `member` points at the field inside the record being filled. Stateless.
namespace hosting::binding {

// A tree value by its JSON type: numbers by their literal, texts into text
// fields, booleans into bool fields; anything else is a type mismatch.
Status fill_by_typed_rules(const FieldPlan& fp, const Value& v, const Scope& scope, void* member);

// A text or number value read as text, for sources whose values are all
// texts (path, form, headers) and for fields tagged to take text.
Status fill_by_text_rules(const FieldPlan& fp, const Value& v, void* member);

// An environment value, which wins over the tree when set and not empty.
Status fill_from_env(const FieldPlan& fp, const Scope& scope, void* member, std::string_view env);

// A Duration field from a typed tree: only a duration text ("1.5s") is taken.
Status fill_duration(const FieldPlan& fp, const Value& v, const Scope& scope, void* member);

// The field's default text (which the field must have), taken as written:
// no range test.
Status apply_scalar_default(const FieldPlan& fp, void* member);

}  // namespace hosting::binding
