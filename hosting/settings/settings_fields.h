#pragma once

#include "hosting/binding/record_info.h"
#include "hosting/settings/settings.h"

// The field tables of the settings records, found by the mapper through
// argument-dependent lookup. Apart from settings.h so that the modules that
// only read settings do not see the reflection layer.
namespace hosting::settings {

const binding::RecordInfo& describe(const LogSettings*);
const binding::RecordInfo& describe(const MetricsListenerSettings*);
const binding::RecordInfo& describe(const TelemetrySettings*);
const binding::RecordInfo& describe(const DevServerSettings*);
const binding::RecordInfo& describe(const PrivateKeySettings*);
const binding::RecordInfo& describe(const SignatureSettings*);
const binding::RecordInfo& describe(const MiddlewareSwitches*);
const binding::RecordInfo& describe(const ServiceSettings*);
const binding::RecordInfo& describe(const ServerSettings*);

}  // namespace hosting::settings
