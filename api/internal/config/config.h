#pragma once

#include "hosting/binding/record_info.h"
#include "hosting/settings/settings.h"

namespace tolvaran::config {

// The service configuration: the server settings and nothing more, so every
// key of the configuration file sits at its top level. Filled once at start
// and only read afterwards.
struct Config : hosting::settings::ServerSettings {};

const hosting::binding::RecordInfo& describe(const Config*);

}  // namespace tolvaran::config
