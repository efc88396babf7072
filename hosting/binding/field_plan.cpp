#include "hosting/binding/field_plan.h"

#include <memory>
#include <utility>

#include "hosting/binding/json_reader.h"
#include "hosting/binding/mapping_errors.h"

namespace hosting::binding {
namespace {

const Tag* tag_for(const FieldInfo& field, std::string_view source) {
  for (const Tag& tag : field.tags) {
    if (tag.source == source) return &tag;
  }
  return nullptr;
}

std::string_view type_name_of(const FieldInfo& field) {
  switch (field.kind) {
    case FieldKind::Text:
      return "string";
    case FieldKind::Int64:
      return "int64";
    case FieldKind::Int:
      return "int";
    case FieldKind::Uint32:
      return "uint32";
    case FieldKind::Float64:
      return "float64";
    case FieldKind::Bool:
      return "bool";
    case FieldKind::Duration:
      return "Duration";
    case FieldKind::Record:
    case FieldKind::Embedded:
      return field.record().type_name;
    case FieldKind::TextList:
    case FieldKind::RecordList:
    case FieldKind::TextMap:
      return "";
  }
  return "";
}

bool is_record(FieldKind kind) { return kind == FieldKind::Record || kind == FieldKind::Embedded; }

std::vector<std::string> split_steps(std::string_view key) {
  std::vector<std::string> steps;
  while (!key.empty()) {
    std::size_t dot = key.find('.');
    std::string_view step = key.substr(0, dot);
    if (!step.empty()) steps.emplace_back(step);
    if (dot == std::string_view::npos) break;
    key.remove_prefix(dot + 1);
  }
  return steps;
}

// Whether an absent record of this type must fail rather than be filled from
// an empty map: the first field, in order, that cannot do without its key
// decides. A tag error met first is the answer instead.
void decide_required(RecordPlan& plan, const FieldPlan& fp, bool& decided) {
  if (fp.tag_error) {
    plan.required_error = fp.tag_error;
    decided = true;
    return;
  }
  const TagOptions& o = fp.options;
  bool required;
  if (!o.has_options) {
    if (is_record(fp.info->kind)) {
      if (fp.nested->required_error) {
        plan.required_error = fp.nested->required_error;
        decided = true;
        return;
      }
      required = fp.nested->required;
    } else {
      required = true;
    }
  } else {
    required = !(o.optional || o.default_value) ||
               (o.optional_dependency && o.optional_dependency->starts_with('!'));
  }
  if (required) {
    plan.required = true;
    decided = true;
  }
}

// Builds the plans of one MappingPlan. A record type reached twice gets one
// plan. Nested records are planned before the field that holds them (whether
// the field may be left out depends on them); list elements once the record
// that holds them is done, since a record may hold a list of its own type.
class PlanBuilder {
 public:
  PlanBuilder(const MapperSettings& settings, std::vector<std::unique_ptr<RecordPlan>>& plans)
      : settings_(settings), plans_(plans) {}

  void build(const RecordInfo& root) {
    plan_of(root);
    while (!elements_.empty()) {
      auto [plan, index] = elements_.back();
      elements_.pop_back();
      FieldPlan& fp = plan->fields[index];
      fp.element = &plan_of(fp.info->record());
    }
  }

 private:
  const RecordPlan& plan_of(const RecordInfo& info) {
    for (const auto& plan : plans_) {
      if (plan->info == &info) return *plan;
    }
    RecordPlan& plan = *plans_.emplace_back(std::make_unique<RecordPlan>());
    plan.info = &info;
    plan.fields.reserve(info.fields.size());
    bool decided = false;
    for (const FieldInfo& field : info.fields) {
      const Tag* tag = tag_for(field, settings_.tag);
      if (!field.tags.empty() && tag == nullptr) {
        // Tagged for other sources only: passed over, but it makes the record
        // one that cannot be left out.
        if (!decided) plan.required = decided = true;
        continue;
      }
      FieldPlan fp = plan_field(field, tag);
      if (!decided) decide_required(plan, fp, decided);
      if (!fp.tag_error && field.kind == FieldKind::RecordList) {
        elements_.emplace_back(&plan, plan.fields.size());
      }
      plan.fields.push_back(std::move(fp));
    }
    return plan;
  }

  FieldPlan plan_field(const FieldInfo& field, const Tag* tag) {
    FieldPlan fp;
    fp.info = &field;
    fp.type_name = type_name_of(field);
    auto parsed = parse_tag(field.name, tag ? tag->text : std::string_view());
    if (!parsed) {
      fp.tag_error = parsed.error();
      return fp;
    }
    fp.options = std::move(parsed.value());
    const TagOptions& o = fp.options;

    std::string key = o.key.empty() ? std::string(field.name) : o.key;
    fp.lookup_key = transform_key(key, settings_.keys);
    fp.dotted = fp.lookup_key.find('.') != std::string::npos;
    if (fp.dotted) fp.steps = split_steps(fp.lookup_key);
    fp.printed_key = o.has_options && settings_.keys != KeyTransform::None ? fp.lookup_key : key;

    if (o.optional_dependency && !o.optional_dependency->empty()) {
      std::string_view other = *o.optional_dependency;
      fp.dependency_negated = other.front() == '!';
      if (fp.dependency_negated) other.remove_prefix(1);
      fp.dependency_key = transform_key(other, settings_.keys);
    }
    if (!o.allowed.empty()) fp.allowed_text = format_allowed_values(o.allowed);

    if (is_record(field.kind)) fp.nested = &plan_of(field.record());

    if (o.default_value && field.kind == FieldKind::TextList) {
      fp.text_list_default = TextList(split_bracketed_list(*o.default_value));
    } else if (o.default_value && field.kind == FieldKind::RecordList) {
      auto decoded = read_json(*o.default_value);
      if (decoded) {
        fp.record_list_default = std::move(decoded.value());
      } else {
        fp.list_default_error = json_text_error(*o.default_value, decoded.error().text());
      }
    }
    return fp;
  }

  const MapperSettings& settings_;
  std::vector<std::unique_ptr<RecordPlan>>& plans_;
  // RecordList fields still without their element's plan: the plan that
  // holds one and the field's index in it.
  std::vector<std::pair<RecordPlan*, std::size_t>> elements_;
};

}  // namespace

namespace {

// Depth-bounded: records may nest themselves, and a plan that deep is
// treated as if it reached out.
constexpr int kMaxKeyDepth = 32;

bool reaches_out_below(const RecordPlan& plan, int depth) {
  if (depth > kMaxKeyDepth) return true;
  for (const FieldPlan& fp : plan.fields) {
    if (fp.tag_error) continue;
    if (fp.options.inherit) return true;
    if (fp.nested != nullptr && reaches_out_below(*fp.nested, depth + 1)) return true;
    if (fp.element != nullptr && reaches_out_below(*fp.element, depth + 1)) return true;
  }
  return false;
}

void visit_keys_below(const RecordPlan& plan,
                      const std::function<void(std::string_view, KeyLookup, FieldKind)>& visit,
                      int depth) {
  if (depth > kMaxKeyDepth) return;
  for (const FieldPlan& fp : plan.fields) {
    if (fp.tag_error) continue;  // fails when reached, reading nothing
    if (!fp.dependency_key.empty()) visit(fp.dependency_key, KeyLookup::presence, fp.info->kind);
    if (fp.info->kind == FieldKind::Embedded) {
      visit_keys_below(*fp.nested, visit, depth + 1);
    } else if (fp.dotted) {
      if (!fp.steps.empty()) visit(fp.steps.front(), KeyLookup::path, fp.info->kind);
    } else {
      visit(fp.lookup_key, KeyLookup::value, fp.info->kind);
    }
  }
}

}  // namespace

MappingPlan::MappingPlan(const RecordInfo& info, const MapperSettings& settings)
    : settings_(settings) {
  PlanBuilder(settings_, plans_).build(info);
}

bool reaches_out(const RecordPlan& plan) { return reaches_out_below(plan, 0); }

void visit_top_keys(const RecordPlan& plan,
                    const std::function<void(std::string_view, KeyLookup, FieldKind)>& visit) {
  visit_keys_below(plan, visit, 0);
}

}  // namespace hosting::binding
