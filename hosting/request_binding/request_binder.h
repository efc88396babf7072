#pragma once

#include <cstddef>

#include "hosting/binding/record_info.h"
#include "hosting/common/error.h"
#include "hosting/http/request.h"
#include "hosting/http/task.h"

namespace hosting::request_binding {

// A JSON body is read at most this far; bytes beyond it are never read.
inline constexpr std::size_t kMaxJsonBodyBytes = 8 * 1024 * 1024;

// Fills `record` from the request, source by source: path variables, form
// (URL query, url-encoded and multipart bodies), headers, JSON body. The
// first failure ends binding and is returned as it is: its text is what the
// client receives. Fields filled before a failure stay filled.
//
// The JSON body is read only when the declared length is above 0 and the
// first Content-Type value contains "application/json" (with case);
// otherwise the JSON fields see an empty object. Multipart parts are checked
// and discarded: no field binds from them.
//
// Stateless: any number of requests may bind at once, each into its own
// record. `request` and `record` must outlive the returned task; `info`
// must live as long as the process (the static table of a describe() does):
// what binding needs of a record type is worked out once and kept by its
// address (binding_plan.h).
http::Task<Status> bind_request(http::Request& request, const binding::RecordInfo& info,
                                void* record);

template <binding::Described T>
http::Task<Status> bind_request(http::Request& request, T& record) {
  return bind_request(request, binding::info_of<T>(), &record);
}

}  // namespace hosting::request_binding
