#pragma once

#include <string>
#include <string_view>

#include "hosting/common/result.h"

namespace hosting::configload {

// Turns the first document of a YAML file into JSON text (with a newline at
// the end) for the JSON reader:
// - plain scalars are typed by the YAML 1.1 rules (resolve_plain_scalar);
//   quoted and block scalars and !!str stay text;
// - mapping keys become text; merge keys "<<" are merged, keys written in
//   the mapping itself winning over merged ones, earlier merged maps over
//   later ones; a key written twice in one mapping is an error;
// - null becomes "" (never a JSON null); a file without a document, or one
//   that holds only a null, gives the JSON text "" and a newline;
// - numbers are written in base 10, floats in plain decimal.
// UTF-16 and UTF-32 files (by byte order mark or byte pattern) are read too.
// Syntax errors carry the YAML reader's message. Aliases are expanded, and
// the expansion is bounded (kMaxJsonText, kMaxJsonDepth) so that an alias
// bomb or a self-referencing alias fails instead of exhausting memory.
Result<std::string> yaml_to_json(std::string_view text);

}  // namespace hosting::configload
