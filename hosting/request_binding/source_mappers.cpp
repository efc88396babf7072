/*
 * Hands out one mapper per request source, each a static constexpr object, so every call returns
 * the same reference; only the JSON mapper passes false, keeping its values typed.
 */
#include "hosting/request_binding/source_mappers.h"

namespace hosting::request_binding {

using binding::KeyTransform;
using binding::Mapper;

const Mapper& path_mapper() {
  static constexpr Mapper mapper({"path", true, KeyTransform::None});
  return mapper;
}

const Mapper& form_mapper() {
  static constexpr Mapper mapper({"form", true, KeyTransform::None});
  return mapper;
}

const Mapper& header_mapper() {
  static constexpr Mapper mapper({"header", true, KeyTransform::CanonicalHeader});
  return mapper;
}

const Mapper& json_mapper() {
  static constexpr Mapper mapper({"json", false, KeyTransform::None});
  return mapper;
}

}  // namespace hosting::request_binding
