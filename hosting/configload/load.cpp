/*
 * Reads a configuration file, turns it into JSON text by its extension, parses it, and fills a
 * described record. The file is read before its extension is checked, so a missing file reports
 * the open failure even when its extension is unknown. Key folding through rekey must run before
 * the mapper fills, because the mapper compares against lower-case keys.
 */
#include "hosting/configload/load.h"

#include <fmt/format.h>

#include "hosting/binding/json_reader.h"
#include "hosting/configload/config_mapper.h"
#include "hosting/configload/file_reader.h"
#include "hosting/configload/file_type.h"
#include "hosting/configload/key_tree.h"
#include "hosting/configload/toml_to_json.h"
#include "hosting/configload/yaml_to_json.h"

namespace hosting::configload {
namespace {

using binding::Value;

std::string_view kind_name(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Text:
      return "a string";
    case Value::Kind::Number:
      return "a number";
    case Value::Kind::Bool:
      return "a boolean";
    case Value::Kind::List:
      return "an array";
    default:
      return "a value";
  }
}

// Failure texts quote the whole JSON text given to the reader, including converted YAML or TOML.
Error json_error(const std::string& json, std::string_view message) {
  return Error(fmt::format("string: `{}`, error: `{}`", json, message));
}

Result<std::string> json_text(const std::string& path, std::string content) {
  auto type = file_type_of(path);
  if (!type) return type.error();
  switch (type.value()) {
    case FileType::Yaml:
      return yaml_to_json(content);
    case FileType::Toml:
      return toml_to_json(content);
    case FileType::Json:
      break;
  }
  // JSON files pass through unchanged; only YAML and TOML are converted.
  return content;
}

}  // namespace

Status load(const std::string& path, const binding::RecordInfo& info, void* record) {
  auto content = read_file(path);
  if (!content) return content.error();
  auto json = json_text(path, std::move(content.value()));
  if (!json) return json.error();

  auto value = binding::read_json(json.value());
  if (!value) return json_error(json.value(), value.error().text());
  // A document that reads as null is treated as an empty object rather than failing.
  if (value->is_null()) {
    value.value() = Value::map();
  } else if (!value->is_map()) {
    return json_error(json.value(),
                      fmt::format("the top level is {}, not an object", kind_name(value.value())));
  }

  // The key tree is built on every load, so a conflicting record shows up only after the file has
  // parsed.
  auto tree = key_tree_of(info);
  if (!tree) return tree.error();
  rekey(value.value(), tree.value());
  return config_mapper().fill(value.value(), info, record);
}

}  // namespace hosting::configload
