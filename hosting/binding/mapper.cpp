/*
 * Fills a typed record from a parsed Value tree, guided by a RecordPlan per record type.
 * Mapper::fill accepts only a top map, wraps it in a root Scope and hands it to a Filler, whose
 * walk fills the plan's fields in order. Each field is settled in a fixed order: a stored tag
 * error, embedded records, the optional dependency check, an environment variable, then lookup by
 * plain, dotted or inherited key, ending in the absent or present rules for its kind. Lists and
 * maps may also arrive as JSON held in a text and are decoded here; lists of texts may instead
 * come pre-packed, matched to their placeholder Value by address. The first failing field ends the
 * walk, and fields filled before it stay filled.
 */
#include "hosting/binding/mapper.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/binding/field_plan.h"
#include "hosting/binding/fill_scope.h"
#include "hosting/binding/json_reader.h"
#include "hosting/binding/mapping_errors.h"
#include "hosting/binding/packed_text_list.h"
#include "hosting/binding/scalar_rules.h"
#include "hosting/common/text_list.h"

namespace hosting::binding {
namespace {

using TextMap = std::map<std::string, std::string>;

// A missing nested record is walked over this map so that its own defaults and required errors
// still apply; being static, the Scope's pointer to it never dangles.
const Object& empty_object() {
  static const Object object;
  return object;
}

// The JSON word for a kind, used in "cannot decode" messages about decoded text.
std::string_view json_kind_word(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Text:
      return "string";
    case Value::Kind::Number:
      return "number";
    case Value::Kind::Bool:
      return "boolean";
    case Value::Kind::List:
      return "array";
    case Value::Kind::Map:
      return "object";
  }
  // Reached only for a kind value outside the enumerators.
  return "value";
}

std::string_view json_kind_word(const Value& v) { return json_kind_word(v.kind()); }

// Holds only the settings and the packed entries; every method is const, so a walk leaves the
// Filler unchanged.
class Filler {
 public:
  explicit Filler(const MapperSettings& settings, std::span<const PackedListEntry> packed = {})
      : settings_(settings), packed_(packed) {}

  Status walk(const RecordPlan& plan, const Scope& scope, void* record) const {
    for (const FieldPlan& fp : plan.fields) {
      // The walk stops at the first failure; in a scope with extends set it is passed to
      // extend_nested with the scope's name and the field's name and type, while root and embedded
      // scopes return it unchanged.
      if (Status failure = fill_field(fp, scope, record)) {
        if (!scope.extends) return failure;
        return extend_nested(*failure, full_name(scope), fp.info->name, fp.type_name);
      }
    }
    return {};
  }

 private:
  Status fill_field(const FieldPlan& fp, const Scope& scope, void* record) const {
    // A tag error from plan building surfaces only when this field is reached, after earlier
    // fields were filled.
    if (fp.tag_error) return fp.tag_error;
    void* member = fp.info->member(record);
    if (fp.info->kind == FieldKind::Embedded) return fill_embedded(fp, scope, member);

    bool optional = fp.options.optional;
    if (fp.options.optional_dependency && !fp.options.optional_dependency->empty()) {
      // May turn optional on or off for this field, overriding the plain optional option.
      if (Status failure = check_dependency(fp, scope, optional)) return failure;
    }
    if (!fp.options.env.empty()) {
      const char* env = std::getenv(fp.options.env.c_str());
      // A set, non-empty variable replaces the map lookup entirely; an empty one counts as unset.
      if (env != nullptr && *env != '\0') return fill_from_env(fp, scope, member, env);
    }
    // Kept in this frame so a pointer into a merged map stays valid through fill_present.
    Value merged;
    const Value* value = find_value(fp, scope, merged);
    if (value == nullptr) return fill_absent(fp, optional, scope, member);
    return fill_present(fp, optional, *value, scope, member);
  }

  // optional=OTHER and optional=!OTHER: the other key decides whether this
  // field may be left out, and the pair must be given consistently.
  Status check_dependency(const FieldPlan& fp, const Scope& scope, bool& optional) const {
    // optional=! with no key after it is refused.
    if (fp.dependency_negated && fp.dependency_key.empty()) {
      return wrong_optional_value(fp.printed_key, full_name(scope));
    }
    bool self_present = lookup_in(*scope.map, fp) != nullptr;
    bool other_present = scope.map->contains(fp.dependency_key);
    // Negated: exactly one of the pair must be given, and this field is optional when the other is
    // there. Plain: both or neither; given the other, this field becomes required.
    if (fp.dependency_negated) {
      optional = other_present;
      if (self_present == other_present) {
        return either_or(fp.dependency_key, fp.printed_key, full_name(scope));
      }
    } else {
      optional = !other_present;
      if (self_present != other_present) {
        return both_or_neither(fp.dependency_key, fp.printed_key, full_name(scope));
      }
    }
    return {};
  }

  static const Value* lookup_in(const Object& map, const FieldPlan& fp) {
    if (!fp.dotted) return map.find(fp.lookup_key);
    if (fp.steps.empty()) return nullptr;  // a key of dots only names nothing
    const Object* current = &map;
    // Every step but the last must name a nested map; with steps a, b, c, c is looked up in the
    // map at a.b, and a non-map at a or b means not found.
    for (std::size_t i = 0; i + 1 < fp.steps.size(); ++i) {
      const Value* step = current->find(fp.steps[i]);
      if (step == nullptr || !step->is_map()) return nullptr;
      current = &step->as_map();
    }
    return current->find(fp.steps.back());
  }

  // The field's value, looked up in the record's own map and, with the
  // inherit option, in the enclosing maps. An inherited map is completed from
  // the same key further out into `merged`, so the caller's tree stays as it
  // was given.
  static const Value* find_value(const FieldPlan& fp, const Scope& scope, Value& merged) {
    const Value* value = lookup_in(*scope.map, fp);
    if (!fp.options.inherit) return value;
    const Scope* outer = scope.parent;
    // The increment runs before the test, so after a match outer is already one scope beyond the
    // scope that held it, and the merge below reads only scopes further out.
    for (; value == nullptr && outer != nullptr; outer = outer->parent) {
      value = lookup_in(*outer->map, fp);
    }
    if (value == nullptr || !value->is_map()) return value;
    bool copied = false;
    // Non-map values further out are skipped, not stopping the search. Inner keys win: inner {a:1}
    // with outer {a:2,b:3} gives {a:1,b:3}.
    for (; outer != nullptr; outer = outer->parent) {
      const Value* more = lookup_in(*outer->map, fp);
      if (more == nullptr || !more->is_map()) continue;
      if (!copied) {
        merged = *value;
        copied = true;
      }
      for (const auto& [key, item] : more->as_map().entries()) {
        if (!merged.as_map().contains(key)) merged.as_map().append(key, item);
      }
    }
    return copied ? &merged : value;
  }

  Status fill_embedded(const FieldPlan& fp, const Scope& scope, void* member) const {
    // Same map and same names as the enclosing record; the enclosing walk,
    // not this one, extends failures.
    Scope inner = scope;
    // Clearing extends keeps a failure from being extended twice, once here and once by the
    // enclosing walk.
    inner.extends = false;
    if (!fp.options.optional) return walk(*fp.nested, inner, member);

    // An optional embedded record is all or nothing over its direct fields: present ones are
    // filled, and if any was present while a required one was missing it fails. Nested embedded
    // members are filled without being counted.
    bool any_filled = false;
    bool required_missing = false;
    for (const FieldPlan& m : fp.nested->fields) {
      if (m.tag_error) return m.tag_error;
      if (m.info->kind != FieldKind::Embedded) {
        Value merged;
        if (find_value(m, inner, merged) == nullptr) {
          if (!m.options.optional) required_missing = true;
          continue;
        }
        any_filled = true;
      }
      if (Status failure = fill_field(m, inner, member)) return failure;
    }
    if (any_filled && required_missing) return not_fully_set(fp.printed_key);
    return {};
  }

  Status fill_absent(const FieldPlan& fp, bool optional, const Scope& scope, void* member) const {
    // A default wins over optional: an absent field with a default always takes it.
    if (fp.options.default_value) return apply_default(fp, member);
    if (optional) return {};
    switch (fp.info->kind) {
      case FieldKind::TextList:
      case FieldKind::RecordList:
        // A required list that is absent reports a type mismatch, not "not set".
        return type_mismatch_for(full_name(scope, fp));
      case FieldKind::TextMap:
        // An absent text map is cleared rather than reported.
        member_as<TextMap>(member).clear();
        return {};
      case FieldKind::Record: {
        if (fp.nested->required_error) return fp.nested->required_error;
        if (fp.nested->required) return record_not_set(full_name(scope, fp));
        // An absent record that is not marked required is walked over an empty map, with names
        // extended by this key.
        Scope child{&scope, fp.printed_key, &empty_object(), true};
        return walk(*fp.nested, child, member);
      }
      default:
        return field_not_set(full_name(scope, fp));
    }
  }

  Status apply_default(const FieldPlan& fp, void* member) const {
    switch (fp.info->kind) {
      case FieldKind::TextList:
        member_as<TextList>(member) = fp.text_list_default;
        return {};
      case FieldKind::RecordList:
        if (fp.list_default_error) return fp.list_default_error;
        return fill_record_list_direct(fp, fp.record_list_default, member);
      default:
        return apply_scalar_default(fp, member);
    }
  }

  Status fill_present(const FieldPlan& fp, bool optional, const Value& v, const Scope& scope,
                      void* member) const {
    // An explicit null never takes the default: it is allowed only when optional and leaves the
    // member untouched.
    if (v.is_null()) {
      if (optional) return {};
      return must_not_be_nil(fp.printed_key);
    }
    // Text rules come from the settings or the field option and affect only duration and scalar
    // kinds.
    bool text_rules = settings_.values_as_text || fp.options.as_text;
    switch (fp.info->kind) {
      case FieldKind::Record:
        return fill_record(fp, v, scope, member);
      case FieldKind::TextList:
        return fill_text_list(fp, v, scope, member);
      case FieldKind::RecordList:
        return fill_record_list(fp, v, scope, member);
      case FieldKind::TextMap:
        return fill_text_map(fp, v, scope, member);
      case FieldKind::Duration:
        if (text_rules) return fill_by_text_rules(fp, v, member);
        return fill_duration(fp, v, scope, member);
      default:
        if (text_rules) return fill_by_text_rules(fp, v, member);
        return fill_by_typed_rules(fp, v, scope, member);
    }
  }

  Status fill_record(const FieldPlan& fp, const Value& v, const Scope& scope, void* member) const {
    if (v.is_map()) {
      Scope child{&scope, fp.printed_key, &v.as_map(), true};
      return walk(*fp.nested, child, member);
    }
    // A number gets the message naming the expected struct; every other kind gets the general one.
    if (v.is_number()) return type_mismatch_expect(full_name(scope, fp), "struct", fp.type_name);
    return type_mismatch_for(full_name(scope, fp));
  }

  Status fill_text_list(const FieldPlan& fp, const Value& v, const Scope& scope,
                        void* member) const {
    if (v.is_list()) {
      if (PackedTextList* packed = packed_for(v)) return fill_packed(*packed, member);
      return fill_text_list_direct(v.as_list(), member);
    }
    // A number is read through as_text as well, since numbers keep their literal text.
    if (!v.is_text() && !v.is_number()) return type_mismatch_for(full_name(scope, fp));
    // Decoded straight into packed texts: a long list held in a text costs
    // about its own size, not a tree.
    const std::string& text = v.as_text();
    auto decoded = decode_text_list(text);
    if (!decoded) return json_text_error(text, decoded.error().text());
    // JSON null in the text clears the list.
    if (decoded->kind == Value::Kind::Null) {
      member_as<TextList>(member).clear();
      return {};
    }
    if (decoded->kind != Value::Kind::List)
      return json_text_error(text, cannot_decode(json_kind_word(decoded->kind), "a list"));
    // Any unfit element, such as a boolean or nested container, fails the whole list and leaves
    // the field as it was.
    if (decoded->list.has_unfit()) return type_mismatch();
    member_as<TextList>(member) = decoded->list.take();
    return {};
  }

  PackedTextList* packed_for(const Value& v) const {
    for (const PackedListEntry& entry : packed_) {
      if (entry.placeholder == &v) return entry.list;
    }
    return nullptr;
  }

  // The direct list rules over a packed list.
  static Status fill_packed(PackedTextList& list, void* member) {
    // Same outcomes as fill_text_list_direct: empty clears, unfit fails, all-null leaves the field
    // untouched.
    if (list.size() == 0) {
      member_as<TextList>(member).clear();
      return {};
    }
    if (list.has_unfit()) return type_mismatch();
    if (list.all_null()) return {};
    member_as<TextList>(member) = list.take();
    return {};
  }

  static Status fill_text_list_direct(const Value::List& items, void* member) {
    if (items.empty()) {
      member_as<TextList>(member).clear();
      return {};
    }
    // A list of nulls only, unlike an empty list, leaves the field untouched.
    if (all_null(items)) return {};
    // Every element is looked at before any is kept: an unfit one fails the
    // whole list and leaves the field as it was. Null leaves its slot empty.
    std::size_t bytes = 0;
    for (const Value& item : items) {
      if (item.is_text() || item.is_number()) {
        bytes += TextList::packed_size(item.as_text().size());
      } else if (item.is_null()) {
        bytes += TextList::packed_size(0);
      } else {
        return type_mismatch();
      }
    }
    TextList out;
    // Sized from the first pass so push_back never regrows the storage.
    out.reserve(items.size(), bytes);
    for (const Value& item : items) {
      out.push_back(item.is_null() ? std::string_view() : std::string_view(item.as_text()));
    }
    member_as<TextList>(member) = std::move(out);
    return {};
  }

  static bool all_null(const Value::List& items) {
    return std::all_of(items.begin(), items.end(), [](const Value& v) { return v.is_null(); });
  }

  Status fill_record_list(const FieldPlan& fp, const Value& v, const Scope& scope,
                          void* member) const {
    if (v.is_list()) return fill_record_list_direct(fp, v, member);
    if (!v.is_text() && !v.is_number()) return type_mismatch_for(full_name(scope, fp));
    const std::string& text = v.as_text();
    auto decoded = read_json(text);
    if (!decoded) return json_text_error(text, decoded.error().text());
    // JSON null in the text empties the record list.
    if (decoded->is_null()) {
      fp.info->list_ops->resize(member, 0);
      return {};
    }
    if (!decoded->is_list())
      return json_text_error(text, cannot_decode(json_kind_word(*decoded), "a list"));
    return fill_record_elements(fp, decoded->as_list(), member);
  }

  Status fill_record_list_direct(const FieldPlan& fp, const Value& v, void* member) const {
    if (!v.is_list()) return type_mismatch();
    const Value::List& items = v.as_list();
    // All-null leaves the existing list; an empty list goes on and resizes it to zero.
    if (!items.empty() && all_null(items)) return {};
    return fill_record_elements(fp, items, member);
  }

  // Each map element fills a fresh record whose names start afresh; null
  // elements stay zero records.
  Status fill_record_elements(const FieldPlan& fp, const Value::List& items, void* member) const {
    const RecordListOps& ops = *fp.info->list_ops;
    // Resized before filling, so a failure at element i leaves earlier elements filled and later
    // ones as the resize left them.
    ops.resize(member, items.size());
    if (items.empty()) return {};
    const RecordPlan& element_plan = *fp.element;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Value& item = items[i];
      if (item.is_null()) continue;
      if (!item.is_map()) return type_mismatch();
      // No parent: inherit cannot reach outside the element, and names start afresh.
      Scope root{nullptr, {}, &item.as_map(), false};
      if (Status failure = walk(element_plan, root, ops.element(member, i))) return failure;
    }
    return {};
  }

  Status fill_text_map(const FieldPlan& fp, const Value& v, const Scope& scope,
                       void* member) const {
    if (v.is_map()) {
      TextMap out;
      for (const auto& [key, item] : v.as_map().entries()) {
        // Built apart and assigned at the end, so a bad value leaves the member untouched; a
        // repeated key keeps its later value.
        if (!item.is_text() && !item.is_number()) return type_mismatch();
        out.insert_or_assign(key, item.as_text());
      }
      member_as<TextMap>(member) = std::move(out);
      return {};
    }
    if (!v.is_text() && !v.is_number()) return type_mismatch_for(full_name(scope, fp));
    // A text holding a JSON object decodes with plain JSON rules: string
    // values only, null giving an empty text.
    const std::string& text = v.as_text();
    auto decoded = read_json(text);
    if (!decoded) return json_text_error(text, decoded.error().text());
    if (decoded->is_null()) {
      member_as<TextMap>(member).clear();
      return {};
    }
    if (!decoded->is_map())
      return json_text_error(text, cannot_decode(json_kind_word(*decoded), "a map"));
    TextMap out;
    // Unlike a direct map, numbers are refused here and null gives an empty text.
    for (const auto& [key, item] : decoded->as_map().entries()) {
      if (item.is_text()) {
        out.insert_or_assign(key, item.as_text());
      } else if (item.is_null()) {
        out.insert_or_assign(key, std::string());
      } else {
        return json_text_error(text, cannot_decode(json_kind_word(item), "a text"));
      }
    }
    member_as<TextMap>(member) = std::move(out);
    return {};
  }

  const MapperSettings& settings_;
  std::span<const PackedListEntry> packed_;
};

}  // namespace

Status Mapper::fill(const Value& value, const MappingPlan& plan, void* record,
                    std::span<const PackedListEntry> packed) const {
  // The plan must have been built with the same tag and key settings as this mapper.
  assert(plan.settings().tag == settings_.tag && plan.settings().keys == settings_.keys);
  if (value.is_map()) {
    Scope root{nullptr, {}, &value.as_map(), false};
    return Filler(settings_, packed).walk(plan.root(), root, record);
  }
  // A top list is a type mismatch; any other non-map kind is unsupported.
  if (value.is_list()) return type_mismatch();
  return unsupported_type();
}

Status Mapper::fill(const Value& value, const RecordInfo& info, void* record) const {
  // No packed entries are passed, so every list of texts is read from the tree itself.
  return fill(value, plan(info), record);
}

}  // namespace hosting::binding
