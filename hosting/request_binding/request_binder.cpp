#include "hosting/request_binding/request_binder.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hosting/binding/field_plan.h"
#include "hosting/binding/json_reader.h"
#include "hosting/binding/mapper.h"
#include "hosting/binding/mapping_errors.h"
#include "hosting/http/body_reader.h"
#include "hosting/request_binding/form_parser.h"
#include "hosting/request_binding/multipart_parser.h"

namespace hosting::request_binding {

using binding::FieldKind;
using binding::FieldPlan;
using binding::form_mapper;
using binding::header_mapper;
using binding::json_mapper;
using binding::json_text_error;
using binding::Mapper;
using binding::Object;
using binding::path_mapper;
using binding::plan_for;
using binding::read_json;
using binding::RecordInfo;
using binding::RecordPlan;
using binding::Value;

namespace {

Value path_map(const http::Request& request) {
  Object map;
  for (const auto& [name, value] : request.path_vars) map.append(name, Value::text(value));
  return Value::map(std::move(map));
}

// One value gives a text, a repeated header the list of its values. Names
// are found through an index once there are many of them, so that a request
// packed with headers costs linear time.
Value header_map(const http::Headers& headers) {
  constexpr std::size_t kScanLimit = 32;
  const bool indexed = headers.size() > kScanLimit;
  std::unordered_map<std::string_view, std::size_t> index;
  Object map;
  map.reserve(headers.size());
  for (const auto& [name, value] : headers.entries()) {
    Value* seen = nullptr;
    if (indexed) {
      auto [at, fresh] = index.try_emplace(name, map.size());
      if (!fresh) seen = &map.entries()[at->second].second;
    } else {
      seen = map.find(name);
    }
    if (seen == nullptr) {
      map.append(name, Value::text(value));
      continue;
    }
    if (seen->is_text()) {
      Value::List values;
      values.push_back(std::move(*seen));
      *seen = Value::list(std::move(values));
    }
    seen->as_list().push_back(Value::text(value));
  }
  return Value::map(std::move(map));
}

// Whether any field of the plan can take a value from the form. When none
// can, form values are checked but never collected: a large form of many
// small pairs then costs no memory beyond its text.
bool takes_part(const RecordPlan& plan) {
  return std::any_of(plan.fields.begin(), plan.fields.end(), [](const FieldPlan& field) {
    if (field.tag_error) return true;  // the mapper reports it
    if (field.info->kind != FieldKind::Embedded) return true;
    return field.nested != nullptr && takes_part(*field.nested);
  });
}

http::Task<Status> bind_form(http::Request& request, const RecordInfo& info, void* record) {
  const Mapper& mapper = form_mapper();
  const bool collect = takes_part(plan_for(info, mapper.settings()));
  FormValues form;
  if (Status failed = co_await parse_form(request, collect ? &form : nullptr)) co_return failed;
  if (may_be_multipart_form(request.headers.get("Content-Type"))) {
    auto multipart = co_await read_multipart_form(request);
    if (!multipart) co_return multipart.error();
  }
  co_return mapper.fill(form.to_map(), info, record);
}

bool has_json_body(const http::Request& request) {
  return request.content_length.value_or(0) > 0 &&
         request.headers.get("Content-Type").find("application/json") != std::string_view::npos;
}

http::Task<Status> bind_json(http::Request& request, const RecordInfo& info, void* record) {
  const Mapper& mapper = json_mapper();
  if (!has_json_body(request)) co_return mapper.fill(Value::map(), info, record);
  std::string text;
  if (Status failed = co_await http::read_into(*request.body, text, kMaxJsonBodyBytes,
                                               request.content_length.value_or(0))) {
    co_return json_text_error(text, failed->text());
  }
  auto value = read_json(text);
  if (!value) co_return json_text_error(text, value.error().text());
  co_return mapper.fill(*value, info, record);
}

}  // namespace

http::Task<Status> bind_request(http::Request& request, const RecordInfo& info, void* record) {
  if (Status failed = path_mapper().fill(path_map(request), info, record)) co_return failed;
  if (Status failed = co_await bind_form(request, info, record)) co_return failed;
  if (Status failed = header_mapper().fill(header_map(request.headers), info, record)) {
    co_return failed;
  }
  co_return co_await bind_json(request, info, record);
}

}  // namespace hosting::request_binding
