/*
 * Describes each settings record to the configuration mapper, with one describe overload per
 * record type. Each overload builds its field table once, on its first call, as a function-local
 * static that lives until the process ends. An entry binds a member pointer to its key and to a
 * json tag; the parts of the tag after the key give a default, the allowed options or a range.
 * Entries made by record_field stand for a nested record or, for PrivateKeys, a list of records.
 * The embedded entry brings the base record's keys into ServerSettings.
 */
#include "hosting/settings/settings_fields.h"

namespace hosting::settings {

using binding::embedded_field;
using binding::field;
using binding::record_field;
using binding::RecordInfo;

// Every key below is matched without regard to case; the tag spells it as
// declared so that failure texts print "Name", "Port" and the other keys
// without options in their declared form. Settings the file types as "int"
// pass int_kind so that failure texts name them "int", not "int64".
constexpr bool kInt = true;

// A key tagged optional has no default, so when it is absent it keeps the value the record starts
// with: MaxContentLength and KeepDays stay 0. Stat, by contrast, becomes true through its default
// even though the member starts false. Mode picks the outputs in the service set-up: "file" and
// "volume" write the log files, and "console" writes to the console. ServiceName is filled from
// the service Name when it is left empty.
const RecordInfo& describe(const LogSettings*) {
  // A function-local static is initialised only once, even under concurrent first calls, so every
  // lookup shares this one table.
  static const RecordInfo info{
      "LogSettings",
      {
          field<&LogSettings::ServiceName>("ServiceName", {{"json", "ServiceName,optional"}}),
          field<&LogSettings::Mode>(
              "Mode", {{"json", "Mode,default=console,options=[console,file,volume]"}}),
          field<&LogSettings::Encoding>("Encoding",
                                        {{"json", "Encoding,default=json,options=[json,plain]"}}),
          field<&LogSettings::TimeFormat>("TimeFormat", {{"json", "TimeFormat,optional"}}),
          field<&LogSettings::Path>("Path", {{"json", "Path,default=logs"}}),
          field<&LogSettings::Level>(
              "Level", {{"json", "Level,default=info,options=[debug,info,error,severe]"}}),
          field<&LogSettings::MaxContentLength>("MaxContentLength",
                                                {{"json", "MaxContentLength,optional"}}),
          field<&LogSettings::Compress>("Compress", {{"json", "Compress,optional"}}),
          field<&LogSettings::Stat>("Stat", {{"json", "Stat,default=true"}}),
          field<&LogSettings::KeepDays>("KeepDays", {{"json", "KeepDays,optional"}}, kInt),
          field<&LogSettings::StackCooldownMillis>(
              "StackCooldownMillis", {{"json", "StackCooldownMillis,default=100"}}, kInt),
          field<&LogSettings::MaxBackups>("MaxBackups", {{"json", "MaxBackups,default=0"}}, kInt),
          field<&LogSettings::MaxSize>("MaxSize", {{"json", "MaxSize,default=0"}}, kInt),
          field<&LogSettings::Rotation>("Rotation",
                                        {{"json", "Rotation,default=daily,options=[daily,size]"}}),
      }};
  return info;
}

// A Prometheus block that is present, even empty, gives Port 9101 and Path /metrics. With no
// block, Port stays 0 and Path empty, because the block is optional in ServiceSettings.
const RecordInfo& describe(const MetricsListenerSettings*) {
  static const RecordInfo info{
      "MetricsListenerSettings",
      {
          field<&MetricsListenerSettings::Host>("Host", {{"json", "Host,optional"}}),
          field<&MetricsListenerSettings::Port>("Port", {{"json", "Port,default=9101"}}, kInt),
          field<&MetricsListenerSettings::Path>("Path", {{"json", "Path,default=/metrics"}}),
      }};
  return info;
}

// For example, an empty Telemetry block gives Sampler 1.0 and Batcher jaeger, while an absent one
// leaves Sampler 0 and Batcher empty. The service set-up fills Name from the service Name when it
// is empty. OtlpHeaders is optional, so an absent key leaves the map empty.
const RecordInfo& describe(const TelemetrySettings*) {
  static const RecordInfo info{
      "TelemetrySettings",
      {
          field<&TelemetrySettings::Name>("Name", {{"json", "Name,optional"}}),
          field<&TelemetrySettings::Endpoint>("Endpoint", {{"json", "Endpoint,optional"}}),
          field<&TelemetrySettings::Sampler>("Sampler", {{"json", "Sampler,default=1.0"}}),
          field<&TelemetrySettings::Batcher>(
              "Batcher",
              {{"json", "Batcher,default=jaeger,options=jaeger|zipkin|otlpgrpc|otlphttp|file"}}),
          field<&TelemetrySettings::OtlpHeaders>("OtlpHeaders", {{"json", "OtlpHeaders,optional"}}),
          field<&TelemetrySettings::OtlpHttpPath>("OtlpHttpPath",
                                                  {{"json", "OtlpHttpPath,optional"}}),
          field<&TelemetrySettings::Disabled>("Disabled", {{"json", "Disabled,optional"}}),
      }};
  return info;
}

// Every switch here defaults to true, so a DevServer block that is present, even {}, enables the
// listener on port 6060, with metrics at /metrics and health at /healthz. An absent block leaves
// Enabled false and Port 0.
const RecordInfo& describe(const DevServerSettings*) {
  static const RecordInfo info{
      "DevServerSettings",
      {
          field<&DevServerSettings::Enabled>("Enabled", {{"json", "Enabled,default=true"}}),
          field<&DevServerSettings::Host>("Host", {{"json", "Host,optional"}}),
          field<&DevServerSettings::Port>("Port", {{"json", "Port,default=6060"}}, kInt),
          field<&DevServerSettings::MetricsPath>("MetricsPath",
                                                 {{"json", "MetricsPath,default=/metrics"}}),
          field<&DevServerSettings::HealthPath>("HealthPath",
                                                {{"json", "HealthPath,default=/healthz"}}),
          field<&DevServerSettings::EnableMetrics>("EnableMetrics",
                                                   {{"json", "EnableMetrics,default=true"}}),
          field<&DevServerSettings::EnablePprof>("EnablePprof",
                                                 {{"json", "EnablePprof,default=true"}}),
      }};
  return info;
}

// Neither key carries a default or an option, so each entry of PrivateKeys has to give both
// Fingerprint and KeyFile.
const RecordInfo& describe(const PrivateKeySettings*) {
  static const RecordInfo info{
      "PrivateKeySettings",
      {
          field<&PrivateKeySettings::Fingerprint>("Fingerprint", {{"json", "Fingerprint"}}),
          field<&PrivateKeySettings::KeyFile>("KeyFile", {{"json", "KeyFile"}}),
      }};
  return info;
}

// Expiry is a duration: its default of 1h is 3,600,000,000,000 nanoseconds in the member.
// Signature is optional in ServerSettings, so without the block Strict is false, Expiry is zero
// and PrivateKeys is empty.
const RecordInfo& describe(const SignatureSettings*) {
  static const RecordInfo info{
      "SignatureSettings",
      {
          field<&SignatureSettings::Strict>("Strict", {{"json", "Strict,default=false"}}),
          field<&SignatureSettings::Expiry>("Expiry", {{"json", "Expiry,default=1h"}}),
          // No option: a present block must list its keys, even as [].
          record_field<&SignatureSettings::PrivateKeys>("PrivateKeys", {{"json", "PrivateKeys"}}),
      }};
  return info;
}

// All eleven switches default to true. Middlewares carries no option in ServerSettings, so, as
// with Log, an absent block is filled from an empty one and every stage stays on unless a key
// turns it off.
const RecordInfo& describe(const MiddlewareSwitches*) {
  static const RecordInfo info{
      "MiddlewareSwitches",
      {
          field<&MiddlewareSwitches::Trace>("Trace", {{"json", "Trace,default=true"}}),
          field<&MiddlewareSwitches::Log>("Log", {{"json", "Log,default=true"}}),
          field<&MiddlewareSwitches::Prometheus>("Prometheus",
                                                 {{"json", "Prometheus,default=true"}}),
          field<&MiddlewareSwitches::MaxConns>("MaxConns", {{"json", "MaxConns,default=true"}}),
          field<&MiddlewareSwitches::Breaker>("Breaker", {{"json", "Breaker,default=true"}}),
          field<&MiddlewareSwitches::Shedding>("Shedding", {{"json", "Shedding,default=true"}}),
          field<&MiddlewareSwitches::Timeout>("Timeout", {{"json", "Timeout,default=true"}}),
          field<&MiddlewareSwitches::Recover>("Recover", {{"json", "Recover,default=true"}}),
          field<&MiddlewareSwitches::Metrics>("Metrics", {{"json", "Metrics,default=true"}}),
          field<&MiddlewareSwitches::MaxBytes>("MaxBytes", {{"json", "MaxBytes,default=true"}}),
          field<&MiddlewareSwitches::Gunzip>("Gunzip", {{"json", "Gunzip,default=true"}}),
      }};
  return info;
}

// Name has no default or option, so it has to be given. It also stands in for Log.ServiceName and
// Telemetry.Name when those are empty. Mode defaults to pro and goes to the load-shedding mode
// switch at set-up.
const RecordInfo& describe(const ServiceSettings*) {
  static const RecordInfo info{
      "ServiceSettings",
      {
          field<&ServiceSettings::Name>("Name", {{"json", "Name"}}),
          // Not optional: an absent block is filled from an empty one, so
          // every log key takes its default.
          record_field<&ServiceSettings::Log>("Log", {{"json", "Log"}}),
          field<&ServiceSettings::Mode>("Mode",
                                        {{"json", "Mode,default=pro,options=dev|test|rt|pre|pro"}}),
          field<&ServiceSettings::MetricsUrl>("MetricsUrl", {{"json", "MetricsUrl,optional"}}),
          // Optional blocks: absent leaves every key zero, present (even
          // empty) applies the defaults.
          record_field<&ServiceSettings::Prometheus>("Prometheus",
                                                     {{"json", "Prometheus,optional"}}),
          record_field<&ServiceSettings::Telemetry>("Telemetry", {{"json", "Telemetry,optional"}}),
          record_field<&ServiceSettings::DevServer>("DevServer", {{"json", "DevServer,optional"}}),
      }};
  return info;
}

// Port and Middlewares carry no option here. Of the integer keys, only Port and MaxConns pass
// kInt; MaxBytes, Timeout and CpuThreshold do not, so failure texts name them int64. MaxBytes
// defaults to 1048576, which is 1024 × 1024. CpuThreshold is in thousandths, like the CPU usage
// figure, so 900 means 90% and the range top of 1000 means 100%.
const RecordInfo& describe(const ServerSettings*) {
  static const RecordInfo info{
      "ServerSettings",
      {
          embedded_field<ServerSettings, ServiceSettings>("ServiceSettings"),
          field<&ServerSettings::Host>("Host", {{"json", "Host,default=0.0.0.0"}}),
          field<&ServerSettings::Port>("Port", {{"json", "Port"}}, kInt),
          field<&ServerSettings::CertFile>("CertFile", {{"json", "CertFile,optional"}}),
          field<&ServerSettings::KeyFile>("KeyFile", {{"json", "KeyFile,optional"}}),
          field<&ServerSettings::Verbose>("Verbose", {{"json", "Verbose,optional"}}),
          field<&ServerSettings::MaxConns>("MaxConns", {{"json", "MaxConns,default=10000"}}, kInt),
          field<&ServerSettings::MaxBytes>("MaxBytes", {{"json", "MaxBytes,default=1048576"}}),
          field<&ServerSettings::Timeout>("Timeout", {{"json", "Timeout,default=3000"}}),
          field<&ServerSettings::CpuThreshold>(
              "CpuThreshold", {{"json", "CpuThreshold,default=900,range=[0:1000]"}}),
          record_field<&ServerSettings::Signature>("Signature", {{"json", "Signature,optional"}}),
          record_field<&ServerSettings::Middlewares>("Middlewares", {{"json", "Middlewares"}}),
          field<&ServerSettings::TraceIgnorePaths>("TraceIgnorePaths",
                                                   {{"json", "TraceIgnorePaths,optional"}}),
      }};
  return info;
}

}  // namespace hosting::settings
