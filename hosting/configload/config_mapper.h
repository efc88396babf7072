#pragma once

#include "hosting/binding/mapper.h"

namespace hosting::configload {

// The mapper configuration files are read with: "json" tags, typed values,
// and the record's keys compared in lower case, which is the spelling
// rekey() gives the file's keys that match one of them.
const binding::Mapper& config_mapper();

}  // namespace hosting::configload
