#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hosting/common/text_list.h"

// The settings records of the service, read from its one configuration file.
// Plain data: every record is filled once at start and only read afterwards.
// Field names are the keys of the file (matched without regard to case); the
// tables that let the configuration mapper fill them are in settings_fields.h.
namespace hosting::settings {

struct LogSettings {
  std::string ServiceName;
  std::string Mode;
  std::string Encoding;
  std::string TimeFormat;
  std::string Path;
  std::string Level;
  std::uint32_t MaxContentLength = 0;
  bool Compress = false;
  bool Stat = false;
  std::int64_t KeepDays = 0;
  std::int64_t StackCooldownMillis = 0;
  std::int64_t MaxBackups = 0;
  std::int64_t MaxSize = 0;
  std::string Rotation;
};

struct MetricsListenerSettings {
  std::string Host;
  std::int64_t Port = 0;
  std::string Path;
};

struct TelemetrySettings {
  std::string Name;
  std::string Endpoint;
  double Sampler = 0;
  std::string Batcher;
  std::map<std::string, std::string> OtlpHeaders;
  std::string OtlpHttpPath;
  bool Disabled = false;
};

struct DevServerSettings {
  bool Enabled = false;
  std::string Host;
  std::int64_t Port = 0;
  std::string MetricsPath;
  std::string HealthPath;
  bool EnableMetrics = false;
  bool EnablePprof = false;
};

struct PrivateKeySettings {
  std::string Fingerprint;
  std::string KeyFile;
};

struct SignatureSettings {
  bool Strict = false;
  std::chrono::nanoseconds Expiry{0};
  std::vector<PrivateKeySettings> PrivateKeys;
};

// One switch per request pipeline stage, outermost first.
struct MiddlewareSwitches {
  bool Trace = false;
  bool Log = false;
  bool Prometheus = false;
  bool MaxConns = false;
  bool Breaker = false;
  bool Shedding = false;
  bool Timeout = false;
  bool Recover = false;
  bool Metrics = false;
  bool MaxBytes = false;
  bool Gunzip = false;
};

struct ServiceSettings {
  std::string Name;
  LogSettings Log;
  std::string Mode;
  std::string MetricsUrl;
  MetricsListenerSettings Prometheus;
  TelemetrySettings Telemetry;
  DevServerSettings DevServer;
};

struct ServerSettings : ServiceSettings {
  std::string Host;
  std::int64_t Port = 0;
  std::string CertFile;
  std::string KeyFile;
  bool Verbose = false;
  std::int64_t MaxConns = 0;
  std::int64_t MaxBytes = 0;
  std::int64_t Timeout = 0;
  std::int64_t CpuThreshold = 0;
  SignatureSettings Signature;
  MiddlewareSwitches Middlewares;
  hosting::TextList TraceIgnorePaths;
};

}  // namespace hosting::settings
