/*
 * Supplies the single mapper that configuration files are read with, built once as a constant.
 */
#include "hosting/configload/config_mapper.h"

namespace hosting::configload {

const binding::Mapper& config_mapper() {
  static constexpr binding::Mapper mapper({"json", false, binding::KeyTransform::Lower});
  return mapper;
}

}  // namespace hosting::configload
