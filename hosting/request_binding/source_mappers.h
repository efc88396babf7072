#pragma once

#include "hosting/binding/mapper.h"

namespace hosting::request_binding {

// The mappers of a request's sources; the configuration's own mapper lives
// with the configuration loader (hosting/configload/config_mapper.h).
const binding::Mapper& path_mapper();    // "path", values as text, keys unchanged
const binding::Mapper& form_mapper();    // "form", values as text, keys unchanged
const binding::Mapper& header_mapper();  // "header", values as text, canonical header keys
const binding::Mapper& json_mapper();    // "json", typed values, keys unchanged

}  // namespace hosting::request_binding
