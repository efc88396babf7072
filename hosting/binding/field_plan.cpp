#include "hosting/binding/field_plan.h"

#include <memory>
#include <mutex>

#include "hosting/binding/json_reader.h"
#include "hosting/binding/mapping_errors.h"

namespace hosting::binding {
namespace {

struct CacheEntry {
  const RecordInfo* info;
  std::string tag;
  KeyTransform keys;
  const RecordPlan* plan;
};
// The record types apart from the rest, so that a lookup scans a few cache
// lines of pointers rather than every entry (every fill looks its plan up).
struct CacheTable {
  std::vector<const RecordInfo*> infos;
  std::vector<CacheEntry> entries;
};

// Plans are published copy-on-write: readers load the current table with one
// atomic acquire and scan it without a lock; a writer copies the table, adds
// its plan and swaps the pointer. Tables and plans are kept for the life of
// the process (their number is bounded by the record types in the program),
// so a reader never sees freed memory.
class PlanCache {
 public:
  const RecordPlan* find(const RecordInfo& info, const MapperSettings& settings) const {
    const CacheTable* table = table_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < table->infos.size(); ++i) {
      if (table->infos[i] != &info) continue;
      const CacheEntry& e = table->entries[i];
      if (e.keys == settings.keys && e.tag == settings.tag) return e.plan;
    }
    return nullptr;
  }

  // Two threads that miss at once both build; the first plan stored wins.
  const RecordPlan& store(std::unique_ptr<RecordPlan> plan, const MapperSettings& settings) {
    std::lock_guard lock(mutex_);
    if (const RecordPlan* existing = find(*plan->info, settings)) return *existing;
    auto next = std::make_unique<CacheTable>(*table_.load(std::memory_order_relaxed));
    next->infos.push_back(plan->info);
    next->entries.push_back({plan->info, std::string(settings.tag), settings.keys, plan.get()});
    table_.store(next.get(), std::memory_order_release);
    tables_.push_back(std::move(next));
    plans_.push_back(std::move(plan));
    return *plans_.back();
  }

 private:
  CacheTable empty_;
  std::atomic<const CacheTable*> table_{&empty_};
  std::mutex mutex_;
  std::vector<std::unique_ptr<CacheTable>> tables_;
  std::vector<std::unique_ptr<RecordPlan>> plans_;
};

PlanCache& cache() {
  // Never destroyed: threads that are still mapping while the process exits
  // must not meet a destroyed cache.
  static PlanCache* instance = new PlanCache;
  return *instance;
}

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

FieldPlan plan_field(const FieldInfo& field, const Tag* tag, const MapperSettings& settings) {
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
  fp.lookup_key = transform_key(key, settings.keys);
  fp.dotted = fp.lookup_key.find('.') != std::string::npos;
  if (fp.dotted) fp.steps = split_steps(fp.lookup_key);
  fp.printed_key = o.has_options && settings.keys != KeyTransform::None ? fp.lookup_key : key;

  if (o.optional_dependency && !o.optional_dependency->empty()) {
    std::string_view other = *o.optional_dependency;
    fp.dependency_negated = other.front() == '!';
    if (fp.dependency_negated) other.remove_prefix(1);
    fp.dependency_key = transform_key(other, settings.keys);
  }
  if (!o.allowed.empty()) fp.allowed_text = format_allowed_values(o.allowed);

  if (is_record(field.kind)) fp.nested = &plan_for(field.record(), settings);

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

std::unique_ptr<RecordPlan> build_plan(const RecordInfo& info, const MapperSettings& settings) {
  auto plan = std::make_unique<RecordPlan>();
  plan->info = &info;
  plan->fields.reserve(info.fields.size());
  bool decided = false;
  for (const FieldInfo& field : info.fields) {
    const Tag* tag = tag_for(field, settings.tag);
    if (!field.tags.empty() && tag == nullptr) {
      // Tagged for other sources only: passed over, but it makes the record
      // one that cannot be left out.
      if (!decided) plan->required = decided = true;
      continue;
    }
    FieldPlan fp = plan_field(field, tag, settings);
    if (!decided) decide_required(*plan, fp, decided);
    plan->fields.push_back(std::move(fp));
  }
  return plan;
}

}  // namespace

const RecordPlan& FieldPlan::element_plan(const MapperSettings& settings) const {
  const RecordPlan* plan = element_plan_.plan.load(std::memory_order_acquire);
  if (plan == nullptr) {
    plan = &plan_for(info->record(), settings);
    element_plan_.plan.store(plan, std::memory_order_release);
  }
  return *plan;
}

namespace {

// Depth-bounded: records may nest themselves, and a plan that deep is
// treated as if it reached out.
constexpr int kMaxKeyDepth = 32;

bool reaches_out_below(const RecordPlan& plan, const MapperSettings& settings, int depth) {
  if (depth > kMaxKeyDepth) return true;
  for (const FieldPlan& fp : plan.fields) {
    if (fp.tag_error) continue;
    if (fp.options.inherit) return true;
    if (fp.nested != nullptr && reaches_out_below(*fp.nested, settings, depth + 1)) return true;
    if (fp.info->kind == FieldKind::RecordList &&
        reaches_out_below(fp.element_plan(settings), settings, depth + 1)) {
      return true;
    }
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

bool reaches_out(const RecordPlan& plan, const MapperSettings& settings) {
  return reaches_out_below(plan, settings, 0);
}

void visit_top_keys(const RecordPlan& plan,
                    const std::function<void(std::string_view, KeyLookup, FieldKind)>& visit) {
  visit_keys_below(plan, visit, 0);
}

const RecordPlan& plan_for(const RecordInfo& info, const MapperSettings& settings) {
  if (const RecordPlan* plan = cache().find(info, settings)) return *plan;
  return cache().store(build_plan(info, settings), settings);
}

}  // namespace hosting::binding
