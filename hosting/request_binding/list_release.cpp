#include "hosting/request_binding/list_release.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "hosting/common/text_list.h"
#include "hosting/http/async.h"
#include "hosting/request_binding/work_slice.h"

namespace hosting::request_binding {
namespace {

using binding::FieldKind;
using binding::RecordInfo;

// Below this much storage a list goes with its record: a few blocks, freed
// in well under a millisecond.
constexpr std::size_t kLong = 256 * 1024;

bool is_long(const TextList& list) noexcept { return list.storage_size() > kLong; }

// Calls `on_long` with each long list of texts of the record. Records may
// nest themselves; past this depth nothing more is looked at.
constexpr int kMaxDepth = 32;

template <class F>
void for_each_long_list(const RecordInfo& info, void* record, F&& on_long, int depth = 0) {
  if (depth > kMaxDepth) return;
  for (const binding::FieldInfo& field : info.fields) {
    switch (field.kind) {
      case FieldKind::TextList: {
        auto& list = binding::member_as<TextList>(field.member(record));
        if (is_long(list)) on_long(list);
        break;
      }
      case FieldKind::Record:
      case FieldKind::Embedded:
        for_each_long_list(field.record(), field.member(record), on_long, depth + 1);
        break;
      default:
        break;
    }
  }
}

http::Task<void> release(std::vector<TextList> lists) {
  WorkSlice slice;
  for (TextList& list : lists) {
    while (!list.release_some()) {
      if (slice.over()) co_await slice.yield();
    }
  }
}

// GCC 12 destroys a converted temporary in a co_await expression twice, so
// the spawn gets a named empty callback, not a nullptr or a lambda.
const std::function<void(std::exception_ptr)> kNoCallback;

}  // namespace

bool holds_long_lists(const RecordInfo& info, void* record) {
  bool found = false;
  for_each_long_list(info, record, [&found](TextList&) { found = true; });
  return found;
}

http::Task<void> release_long_lists(const RecordInfo& info, void* record) {
  std::vector<TextList> lists;
  for_each_long_list(info, record, [&lists](TextList& list) { lists.push_back(std::move(list)); });
  if (lists.empty()) co_return;
  co_await http::spawn(release(std::move(lists)), kNoCallback);
}

}  // namespace hosting::request_binding
