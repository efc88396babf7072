#include "hosting/request_binding/binding_plan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "hosting/request_binding/source_mappers.h"

namespace hosting::request_binding {

using binding::FieldKind;
using binding::FieldPlan;
using binding::KeyLookup;
using binding::RecordInfo;
using binding::RecordPlan;

namespace {

// See BindingPlan::form_taken.
bool takes_part(const RecordPlan& plan) {
  return std::any_of(plan.fields.begin(), plan.fields.end(), [](const FieldPlan& field) {
    if (field.tag_error) return true;  // the mapper reports it
    if (field.info->kind != FieldKind::Embedded) return true;
    return field.nested != nullptr && takes_part(*field.nested);
  });
}

std::optional<std::vector<std::string_view>> looked_up_headers(const RecordPlan& plan) {
  if (binding::reaches_out(plan)) return std::nullopt;
  std::vector<std::string_view> keys;
  binding::visit_top_keys(plan, [&](std::string_view key, KeyLookup, FieldKind) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  });
  return keys;
}

// Two uses of one key keep what both need.
Capture merge(Capture a, Capture b) { return a == Capture::Skip || a == b ? b : Capture::Tree; }

Capture capture_for(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
    case FieldKind::Int64:
    case FieldKind::Int:
    case FieldKind::Uint32:
    case FieldKind::Float64:
    case FieldKind::Bool:
    case FieldKind::Duration:
      return Capture::Shape;
    case FieldKind::TextList:
      return Capture::TextList;
    default:
      return Capture::Tree;
  }
}

void add_key(std::vector<KeyCapture>& keys, std::string_view key, Capture capture) {
  const unsigned list_field = capture == Capture::TextList ? 1 : 0;
  for (KeyCapture& k : keys) {
    if (k.key == key) {
      k.capture = merge(k.capture, capture);
      k.list_fields += list_field;
      return;
    }
  }
  keys.push_back({key, capture, list_field});
}

// Only a plain walk over the top map is decoded selectively; plans that the
// walk could take outside their own map keep every key.
JsonKeyTable json_key_table(const RecordPlan& plan) {
  JsonKeyTable table;
  table.keep_all = binding::reaches_out(plan);
  if (table.keep_all) return table;
  binding::visit_top_keys(plan, [&](std::string_view key, KeyLookup lookup, FieldKind kind) {
    switch (lookup) {
      case KeyLookup::presence:
        return add_key(table.keys, key, Capture::Shape);
      case KeyLookup::path:
        return add_key(table.keys, key, Capture::Tree);
      case KeyLookup::value:
        return add_key(table.keys, key, capture_for(kind));
    }
  });
  return table;
}

// The record types apart from their plans, so that a lookup scans a few
// cache lines of pointers (every request looks its plan up).
struct Table {
  std::vector<const RecordInfo*> infos;
  std::vector<const BindingPlan*> plans;
};

// Plans are published copy-on-write: readers load the current table with one
// atomic acquire and scan it without a lock; a writer builds the plan, copies
// the table, adds the plan and swaps the pointer. Tables and plans are kept
// for the life of the process (their number is bounded by the record types
// in the program), so a reader never sees freed memory.
class PlanCache {
 public:
  const BindingPlan* find(const RecordInfo& info) const {
    const Table* table = table_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < table->infos.size(); ++i) {
      if (table->infos[i] == &info) return table->plans[i];
    }
    return nullptr;
  }

  // Built under the lock: threads that miss at once wait for the one plan.
  const BindingPlan& add(const RecordInfo& info) {
    std::lock_guard lock(mutex_);
    if (const BindingPlan* existing = find(info)) return *existing;
    const BindingPlan& plan = *plans_.emplace_back(std::make_unique<BindingPlan>(info));
    auto next = std::make_unique<Table>(*table_.load(std::memory_order_relaxed));
    next->infos.push_back(&info);
    next->plans.push_back(&plan);
    table_.store(next.get(), std::memory_order_release);
    tables_.push_back(std::move(next));
    return plan;
  }

 private:
  Table empty_;
  std::atomic<const Table*> table_{&empty_};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Table>> tables_;
  std::vector<std::unique_ptr<BindingPlan>> plans_;
};

PlanCache& cache() {
  // Never destroyed: threads that are still binding while the process exits
  // must not meet a destroyed cache.
  static PlanCache* instance = new PlanCache;
  return *instance;
}

}  // namespace

BindingPlan::BindingPlan(const RecordInfo& record)
    : info(record),
      path(path_mapper().plan(record)),
      form(form_mapper().plan(record)),
      header(header_mapper().plan(record)),
      json(json_mapper().plan(record)),
      header_keys(looked_up_headers(header.root())),
      form_taken(takes_part(form.root())),
      json_keys(json_key_table(json.root())) {}

const BindingPlan& binding_plan(const RecordInfo& info) {
  if (const BindingPlan* plan = cache().find(info)) return *plan;
  return cache().add(info);
}

}  // namespace hosting::request_binding
