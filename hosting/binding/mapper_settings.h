#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hosting::binding {

enum class KeyTransform : std::uint8_t { None, CanonicalHeader, Lower };

// What makes one mapper differ from another. A field plan is built per
// record type and per settings, so the plan needs these without the mapper.
struct MapperSettings {
  std::string_view tag;  // the tag a field must carry to take part
  bool values_as_text;   // scalar fields accept only text values
  KeyTransform keys;     // applied to a key before it is looked up
};

// The key as a mapper with `transform` compares it.
std::string transform_key(std::string_view key, KeyTransform transform);

}  // namespace hosting::binding
