/*
 * Returns the key in the form a mapper compares: unchanged, in canonical header form, or with
 * ASCII capitals lowered.
 */
#include "hosting/binding/mapper_settings.h"

#include "hosting/common/canonical_header.h"

namespace hosting::binding {

std::string transform_key(std::string_view key, KeyTransform transform) {
  switch (transform) {
    case KeyTransform::None:
      return std::string(key);
    case KeyTransform::CanonicalHeader:
      return canonical_header_key(key);
    case KeyTransform::Lower: {
      std::string out(key);
      for (char& c : out) {
        // Only bytes A to Z change; all others pass through as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return out;
    }
  }
  return std::string(key);
}

}  // namespace hosting::binding
