#pragma once

#include "hosting/binding/record_info.h"
#include "hosting/http/task.h"

namespace hosting::request_binding {

// A record bound from a large body can hold lists of millions of texts
// (megabytes of storage): dropping it frees them all at once, and giving
// that many pages back holds the connection's thread for a while. A handler
// that may hold such a record passes it here before dropping it: the long
// lists of texts are moved out of it into a task of their own on the
// calling task's thread, which lets them go a block of storage at a time
// (TextList::release_some) between other work,
// after the caller has moved on, so its reply is not held up either. The
// record keeps its short lists and every other field; the long ones are
// left empty.
//
// Lists are found in the record's own fields and in its nested and
// embedded records; lists inside lists of records are left to the record.

// Whether `record` holds a list long enough to be let go this way. Cheap:
// a handler asks it for every record.
bool holds_long_lists(const binding::RecordInfo& info, void* record);

// Moves the long lists out and starts their release; returns at once.
http::Task<void> release_long_lists(const binding::RecordInfo& info, void* record);

template <binding::Described T>
bool holds_long_lists(T& record) {
  return holds_long_lists(binding::info_of<T>(), &record);
}

template <binding::Described T>
http::Task<void> release_long_lists(T& record) {
  return release_long_lists(binding::info_of<T>(), &record);
}

}  // namespace hosting::request_binding
