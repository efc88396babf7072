#pragma once

#include <string>

#include "hosting/binding/record_info.h"
#include "hosting/common/error.h"

namespace hosting::configload {

// Fills `record` from the configuration file at `path` (JSON, YAML or TOML
// by extension): the file is read whole, turned into JSON text, read as one
// JSON object (null counts as an empty one), its keys matched to the
// record's without regard to case, and the record filled by the
// configuration mapper. Returns the first failure, whose text is the whole
// message; the record may then be partly filled. Values come only from the
// file, never from the environment.
Status load(const std::string& path, const binding::RecordInfo& info, void* record);

template <binding::Described T>
Status load(const std::string& path, T& record) {
  return load(path, binding::info_of<T>(), &record);
}

}  // namespace hosting::configload
