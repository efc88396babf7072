/*
 * Describes Config to the binding layer as one embedded ServerSettings record, built once and
 * returned by reference on every call.
 */
#include "api/internal/config/config.h"

#include "hosting/settings/settings_fields.h"

namespace tolvaran::config {

const hosting::binding::RecordInfo& describe(const Config*) {
  static const hosting::binding::RecordInfo info{
      "Config",
      {hosting::binding::embedded_field<Config, hosting::settings::ServerSettings>(
          "ServerSettings")},
  };
  return info;
}

}  // namespace tolvaran::config
