// Loading the service's Config from files in all three formats, through the
// real loader and the real field mapper.

#include "api/internal/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hosting/common/quote.h"
#include "hosting/configload/load.h"
#include "tests/hosting/configload/file_fixture.h"

namespace tolvaran::config {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StartsWith;

// Adds two load helpers on top of FileFixture, whose write returns the path that is then handed to
// the real loader.
class ConfigLoad : public FileFixture {
 protected:
  // Loads `content` written to a file called `name`; fails the test when
  // the load fails.
  Config load(const std::string& name, const std::string& content) {
    Config config;
    // An empty result means the load succeeded. gtest streams the message only when the
    // expectation fails, so failed is dereferenced only when it holds an error.
    auto failed = hosting::configload::load(write(name, content), config);
    EXPECT_FALSE(failed.has_value()) << failed->text();
    // The config is returned even after a failed load, so the test goes on and its later
    // expectations report as well.
    return config;
  }

  // The failure text, with the file's path shown as {path}.
  std::string failure(const std::string& name, const std::string& content) {
    std::string path = write(name, content);
    Config config;
    auto failed = hosting::configload::load(path, config);
    // The "(loaded)" text differs from every expected error, so a case that unexpectedly loads
    // fails the comparison.
    if (!failed) return "(loaded)";
    std::string text = failed->text();
    // Every occurrence is replaced, so the expected texts do not depend on the temporary
    // directory. For example, "unrecognized file type: <dir>/c.conf" becomes "unrecognized file
    // type: {path}".
    for (auto at = text.find(path); at != std::string::npos; at = text.find(path)) {
      text.replace(at, path.size(), "{path}");
    }
    return text;
  }
};

// Only the two required keys are given, so every other checked value is a default.
TEST_F(ConfigLoad, MinimalFileTakesEveryDefault) {
  Config c = load("c.yaml", "Name: svc\nPort: 8888\n");
  EXPECT_EQ(c.Name, "svc");
  EXPECT_EQ(c.Port, 8888);
  EXPECT_EQ(c.Host, "0.0.0.0");
  EXPECT_EQ(c.Mode, "pro");
  EXPECT_EQ(c.MaxConns, 10000);
  EXPECT_EQ(c.MaxBytes, 1048576);
  EXPECT_EQ(c.Timeout, 3000);
  EXPECT_EQ(c.CpuThreshold, 900);
  EXPECT_EQ(c.MetricsUrl, "");
  EXPECT_FALSE(c.Verbose);
  EXPECT_TRUE(c.TraceIgnorePaths.empty());
  // "Log" and "Middlewares" are mapped as empty blocks.
  EXPECT_EQ(c.Log.Mode, "console");
  EXPECT_EQ(c.Log.Encoding, "json");
  EXPECT_EQ(c.Log.Path, "logs");
  EXPECT_EQ(c.Log.Level, "info");
  EXPECT_TRUE(c.Log.Stat);
  EXPECT_EQ(c.Log.StackCooldownMillis, 100);
  EXPECT_EQ(c.Log.Rotation, "daily");
  EXPECT_EQ(c.Log.KeepDays, 0);
  EXPECT_EQ(c.Log.ServiceName, "");
  // Loops over bool copies, so each of the eleven middleware switches must default to on. A
  // failure points at the loop rather than at a named field.
  for (bool on :
       {c.Middlewares.Trace, c.Middlewares.Log, c.Middlewares.Prometheus, c.Middlewares.MaxConns,
        c.Middlewares.Breaker, c.Middlewares.Shedding, c.Middlewares.Timeout, c.Middlewares.Recover,
        c.Middlewares.Metrics, c.Middlewares.MaxBytes, c.Middlewares.Gunzip}) {
    EXPECT_TRUE(on);
  }
  // Absent optional blocks stay zero: none of their defaults applies.
  EXPECT_EQ(c.Prometheus.Port, 0);
  EXPECT_EQ(c.Prometheus.Path, "");
  EXPECT_EQ(c.Telemetry.Sampler, 0.0);
  EXPECT_EQ(c.Telemetry.Batcher, "");
  EXPECT_FALSE(c.DevServer.Enabled);
  EXPECT_EQ(c.DevServer.Port, 0);
  EXPECT_EQ(c.Signature.Expiry, 0ns);
}

// Contrasts with the previous test: a block written as {} takes its defaults, while an absent one
// stays zero. Signature needs an explicit empty PrivateKeys, because "Signature: {}" is refused
// (see BlockExtensions).
TEST_F(ConfigLoad, PresentEmptyOptionalBlocksTakeTheirDefaults) {
  Config c = load("c.yaml",
                  "Name: svc\nPort: 1\nPrometheus: {}\nTelemetry: {}\nDevServer: {}\n"
                  "Signature: {PrivateKeys: []}\n");
  EXPECT_EQ(c.Prometheus.Host, "");
  EXPECT_EQ(c.Prometheus.Port, 9101);
  EXPECT_EQ(c.Prometheus.Path, "/metrics");
  EXPECT_EQ(c.Telemetry.Sampler, 1.0);
  EXPECT_EQ(c.Telemetry.Batcher, "jaeger");
  EXPECT_TRUE(c.DevServer.Enabled);
  EXPECT_EQ(c.DevServer.Port, 6060);
  EXPECT_EQ(c.DevServer.MetricsPath, "/metrics");
  EXPECT_EQ(c.DevServer.HealthPath, "/healthz");
  EXPECT_TRUE(c.DevServer.EnableMetrics);
  EXPECT_TRUE(c.DevServer.EnablePprof);
  EXPECT_EQ(c.Signature.Expiry, 1h);
  EXPECT_FALSE(c.Signature.Strict);
  EXPECT_TRUE(c.Signature.PrivateKeys.empty());
}

// Keys are written in mixed case (name, PORT, LOG, devserver, privatekeys, KEYFILE) to show that
// field keys match whatever their case. YAML and TOML give 8888.0, which still loads into the
// integer Port. JSON gives 8888 because JSON 8888.0 is refused (see Kinds). MaxContentLength is
// 4294967297, which is 2^32 + 1.
TEST_F(ConfigLoad, TheThreeFormatsAgree) {
  const std::string yaml =
      "name: svc\nPORT: 8888.0\nmode: dev\nLOG:\n  level: error\n  MaxContentLength: 4294967297\n"
      "devserver:\n  port: 7070\nTelemetry:\n  Sampler: 0.25\n  OtlpHeaders: {X-Api-Key: k}\n"
      "Signature:\n  Expiry: 90m\n  privatekeys:\n    - {fingerprint: f, KEYFILE: k.pem}\n"
      "TraceIgnorePaths: [/a, /b]\nMiddlewares: {gunzip: false}\n";
  const std::string toml =
      "name = 'svc'\nPORT = 8888.0\nmode = 'dev'\nTraceIgnorePaths = ['/a', '/b']\n"
      "[LOG]\nlevel = 'error'\nMaxContentLength = 4294967297\n[devserver]\nport = 7070\n"
      "[Telemetry]\nSampler = 0.25\nOtlpHeaders = { X-Api-Key = 'k' }\n"
      "[Signature]\nExpiry = '90m'\n[[Signature.privatekeys]]\nfingerprint = 'f'\n"
      "KEYFILE = 'k.pem'\n[Middlewares]\ngunzip = false\n";
  const std::string json =
      R"({"name":"svc","PORT":8888,"mode":"dev","LOG":{"level":"error",)"
      R"("MaxContentLength":4294967297},"devserver":{"port":7070},)"
      R"("Telemetry":{"Sampler":0.25,"OtlpHeaders":{"X-Api-Key":"k"}},)"
      R"("Signature":{"Expiry":"90m","privatekeys":[{"fingerprint":"f","KEYFILE":"k.pem"}]},)"
      R"("TraceIgnorePaths":["/a","/b"],"Middlewares":{"gunzip":false}})";
  // Each pair is deduced as const char* and std::string. SCOPED_TRACE tags every failure with the
  // file name, and so with the format.
  for (const auto& [name, content] :
       {std::pair{"c.yaml", yaml}, std::pair{"c.toml", toml}, std::pair{"c.json", json}}) {
    SCOPED_TRACE(name);
    Config c = load(name, content);
    EXPECT_EQ(c.Name, "svc");
    EXPECT_EQ(c.Port, 8888);
    EXPECT_EQ(c.Mode, "dev");
    EXPECT_EQ(c.Log.Level, "error");
    EXPECT_EQ(c.Log.MaxContentLength, 1u);  // the low 32 bits
    EXPECT_EQ(c.DevServer.Port, 7070);
    // Only port was given, but the block is present, so Enabled takes its default of true.
    EXPECT_TRUE(c.DevServer.Enabled);
    EXPECT_EQ(c.Telemetry.Sampler, 0.25);
    // Free keys keep the case they were written in.
    EXPECT_THAT(c.Telemetry.OtlpHeaders, ElementsAre(Pair("X-Api-Key", "k")));
    EXPECT_EQ(c.Signature.Expiry, 90min);
    ASSERT_EQ(c.Signature.PrivateKeys.size(), 1u);
    EXPECT_EQ(c.Signature.PrivateKeys[0].Fingerprint, "f");
    EXPECT_EQ(c.Signature.PrivateKeys[0].KeyFile, "k.pem");
    EXPECT_THAT(c.TraceIgnorePaths, ElementsAre("/a", "/b"));
    EXPECT_FALSE(c.Middlewares.Gunzip);
    // The Middlewares block sets only gunzip, so Trace keeps its default.
    EXPECT_TRUE(c.Middlewares.Trace);
  }
}

TEST_F(ConfigLoad, ValuesThatLoad) {
  // Quoted YAML keeps text; an empty value is present and empty, so no
  // default applies.
  Config c = load("c.yaml", "Name: 'yes'\nPort: 1\nHost:\nCpuThreshold: 0\n");
  EXPECT_EQ(c.Name, "yes");
  EXPECT_EQ(c.Host, "");
  EXPECT_EQ(c.CpuThreshold, 0);
  EXPECT_EQ(load("c.yaml", "Name:\nPort: 1\nCpuThreshold: 1000\n").CpuThreshold, 1000);
  // "Name:" with an empty value satisfies the required-key check, unlike leaving Name out.
  EXPECT_EQ(load("c.yaml", "Name:\nPort: 1\n").Name, "");
  // JSON null for an optional block is the same as leaving it out.
  c = load("c.json", R"({"Name":"s","Port":1,"Prometheus":null,"DevServer":null})");
  EXPECT_EQ(c.Prometheus.Port, 0);
  EXPECT_FALSE(c.DevServer.Enabled);
  // Text after the JSON value is ignored.
  EXPECT_EQ(load("c.json", "{\"Name\":\"s\",\"Port\":2} trailing }}}").Port, 2);
  // A list may also be given as one text that holds a JSON array.
  EXPECT_THAT(load("c.yaml", "Name: s\nPort: 1\nTraceIgnorePaths: '[\"/x\"]'\n").TraceIgnorePaths,
              ElementsAre("/x"));
  // Misspelled keys are ignored, so a misspelled block counts as absent.
  c = load("c.yaml", "Name: s\nPort: 1\nDevServr: {}\nUnknown: [1, 2]\n");
  EXPECT_FALSE(c.DevServer.Enabled);
  // The extension is matched in any case; a "." in a directory name does
  // not count.
  EXPECT_EQ(load("C.YML", "Name: s\nPort: 3\n").Port, 3);
  EXPECT_EQ(load("d.json/c.Toml", "Name = 's'\nPort = 4\n").Port, 4);
}

// One failure case. The file's extension picks the format, and error is the whole expected text,
// with the file's path written as {path}.
struct Failure {
  std::string file;
  std::string content;
  std::string error;
};

// gtest uses this to print a parameter in failure output. quote keeps the content's newlines
// visible on one line.
void PrintTo(const Failure& f, std::ostream* os) {
  *os << f.file << " " << hosting::quote(f.content);
}

class ConfigLoadFailure : public ConfigLoad, public ::testing::WithParamInterface<Failure> {};

// Whole texts are compared, so any change in a loader message's wording fails here.
TEST_P(ConfigLoadFailure, FailsWithTheExactText) {
  EXPECT_EQ(failure(GetParam().file, GetParam().content), GetParam().error);
}

// Name is reported before Port: "Host: h" names Name. Misspelled keys count as absent. A top-level
// JSON null reports the missing Name rather than a shape error, unlike "[1]" in Files.
INSTANTIATE_TEST_SUITE_P(
    RequiredKeys, ConfigLoadFailure,
    ::testing::Values(Failure{"c.yaml", "Port: 1\n", R"(field "Name" is not set)"},
                      Failure{"c.yaml", "Name: s\n", R"(field "Port" is not set)"},
                      Failure{"c.yaml", "Host: h\n", R"(field "Name" is not set)"},
                      Failure{"c.yaml", "Nmae: s\nProt: 1\n", R"(field "Name" is not set)"},
                      Failure{"c.json", "null", R"(field "Name" is not set)"}));

// Quoted YAML is text, so '8888' mismatches the integer Port. Unquoted yes and no do not load as
// the string Name. An empty YAML value fails the type check for ints, bools and blocks, and fails
// the options check for Mode. A JSON null gives "mustn't be nil". Mode options match case exactly,
// so PRO is refused.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ConfigLoadFailure,
    ::testing::Values(
        Failure{"c.yaml", "Name: s\nPort: '8888'\n", R"(type mismatch for field "Port")"},
        Failure{"c.json", R"({"Name":"s","Port":8888.0})", R"(parsing "8888.0": invalid syntax)"},
        Failure{"c.yaml", "Name: 12\nPort: 1\n",
                R"(type mismatch for field "Name", expect "string", actual "string")"},
        Failure{"c.yaml", "Name: yes\nPort: 1\n", R"(type mismatch for field "Name")"},
        Failure{"c.yaml", "Name: no\nPort: 1\n", R"(type mismatch for field "Name")"},
        // An empty YAML value is the empty text.
        Failure{"c.yaml", "Name: s\nPort:\n", R"(type mismatch for field "Port")"},
        Failure{"c.yaml", "Name: s\nPort: 1\nVerbose:\n", R"(type mismatch for field "verbose")"},
        Failure{"c.yaml", "Name: s\nLog:\nPort: 1\n", R"(type mismatch for field "Log")"},
        Failure{"c.yaml", "Name: s\nPort: 1\nDevServer:\n",
                R"(type mismatch for field "devserver")"},
        Failure{"c.yaml", "Name: s\nMode:\nPort: 1\n",
                R"(error: value "" is not defined in options "[dev test rt pre pro]")"},
        Failure{"c.json", R"({"Name":"s","Port":null})", R"(field "Port" mustn't be nil)"},
        Failure{"c.json", R"({"Name":"s","Port":1,"Mode":null})", R"(field "mode" mustn't be nil)"},
        Failure{"c.yaml", "Name: s\nPort: 1\nMode: PRO\n",
                R"(error: value "PRO" is not defined in options "[dev test rt pre pro]")"},
        Failure{"c.yaml", "Name: s\nPort: 1\nCpuThreshold: 1001\n", "wrong number range setting"},
        Failure{"c.yaml", "Name: s\nPort: 1\nCpuThreshold: -1\n", "wrong number range setting"}));

// Errors inside a block carry the suffix ", fullName: <block>, field: <field>, type: <type>".
// MaxContentLength -1 is refused, while 4294967297 loads as its low 32 bits. A key entry needs
// KeyFile. A bare 90 is not a Duration, while "90m" loads.
INSTANTIATE_TEST_SUITE_P(
    BlockExtensions, ConfigLoadFailure,
    ::testing::Values(
        Failure{"c.yaml", "Name: s\nLog: {Level: verbose}\nPort: 1\n",
                R"(error: value "verbose" is not defined in options "[debug info error severe]")"
                ", fullName: Log, field: Level, type: string"},
        Failure{"c.yaml", "Name: s\nLog: {Mode: File}\nPort: 1\n",
                R"(error: value "File" is not defined in options "[console file volume]")"
                ", fullName: Log, field: Mode, type: string"},
        Failure{"c.toml", "Name = 's'\nPort = 1\n[Log]\nRotation = 'hourly'\n",
                R"(error: value "hourly" is not defined in options "[daily size]")"
                ", fullName: Log, field: Rotation, type: string"},
        Failure{"c.yaml", "Name: s\nDevServer: {Port: '6060'}\nPort: 1\n",
                R"(type mismatch for field "devserver.port", fullName: devserver, field: Port, )"
                "type: int"},
        Failure{"c.yaml", "Name: s\nPrometheus: {Port: x}\nPort: 1\n",
                R"(type mismatch for field "prometheus.port", fullName: prometheus, field: Port, )"
                "type: int"},
        Failure{"c.yaml", "Name: s\nTelemetry: {Batcher: kafka}\nPort: 1\n",
                R"(error: value "kafka" is not defined in options )"
                R"("[jaeger zipkin otlpgrpc otlphttp file]", fullName: telemetry, field: Batcher, )"
                "type: string"},
        Failure{"c.yaml", "Name: s\nLog: {MaxContentLength: -1}\nPort: 1\n",
                R"(unmarshal "Log.maxcontentlength" with bad value "-1", fullName: Log, )"
                "field: MaxContentLength, type: uint32"},
        Failure{"c.yaml", "Name: s\nPort: 1\nMiddlewares: {Gunzip: 1}\n",
                R"(type mismatch for field "Middlewares.gunzip", expect "bool", actual "bool", )"
                "fullName: Middlewares, field: Gunzip, type: bool"},
        Failure{"c.yaml", "Name: s\nPort: 1\nSignature: {}\n",
                R"(type mismatch for field "signature.PrivateKeys", fullName: signature, )"
                "field: PrivateKeys, type: "},
        Failure{"c.yaml", "Name: s\nPort: 1\nSignature: {PrivateKeys: [{Fingerprint: f}]}\n",
                R"(field "KeyFile" is not set, fullName: signature, field: PrivateKeys, type: )"},
        Failure{"c.yaml", "Name: s\nPort: 1\nSignature: {Expiry: 90, PrivateKeys: []}\n",
                R"(type mismatch for field "signature.expiry", fullName: signature, )"
                "field: Expiry, type: Duration"}));

// An unknown extension, or none, is refused. YAML errors quote the document after conversion: an
// empty or comment-only file shows as "" and "- a" as ["a"]. JSON errors quote the file as
// written. Syntax errors pass the parser's own message through.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigLoadFailure,
    ::testing::Values(
        Failure{"c.conf", "Name: s\n", "unrecognized file type: {path}"},
        Failure{"c.d/config", "Name: s\n", "unrecognized file type: {path}"},
        Failure{"c.yaml", "",
                "string: `\"\"\n`, error: `the top level is a string, not an object`"},
        Failure{"c.yaml", "# nothing\n",
                "string: `\"\"\n`, error: `the top level is a string, not an object`"},
        Failure{"c.yaml", "- a\n",
                "string: `[\"a\"]\n`, error: `the top level is an array, not an object`"},
        Failure{"c.json", "", "string: ``, error: `incomplete JSON`"},
        Failure{"c.json", "[1]",
                "string: `[1]`, error: `the top level is an array, not an object`"},
        Failure{"c.json", "{\"Name\":", "string: `{\"Name\":`, error: `incomplete JSON`"},
        Failure{"c.yaml", "Name: [s\n",
                "yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
        Failure{"c.toml", "Name = \n",
                "Error while parsing key-value pair: expected value, saw '\\n' (at line 1, column "
                "8)"}));

// Read errors win over the file-type check: missing.conf and the directory, which has no
// extension, would otherwise be reported as unrecognized file types.
TEST_F(ConfigLoad, ReadFailuresComeBeforeTheTypeTest) {
  Config config;
  std::string missing = dir_ / "missing.conf";
  auto failed = hosting::configload::load(missing, config);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->text(), "open " + missing + ": No such file or directory");

  failed = hosting::configload::load(dir_.string(), config);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->text(), "read " + dir_.string() + ": Is a directory");

  // A FIFO without a writer would block the open forever.
  std::string fifo = dir_ / "fifo.yaml";
  // The FIFO's .yaml extension passes the type check, so only the regular-file check can refuse
  // it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  failed = hosting::configload::load(fifo, config);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->text(), "read " + fifo + ": not a regular file");
}

TEST_F(ConfigLoad, RefusesOversizedFilesBeforeParsing) {
  // 5 << 20 is 5242880 bytes of 'x' inside a YAML comment. The content is valid, so the refusal
  // can only come from the 1048576-byte limit.
  std::string path = write("big.yaml", "Name: s\nPort: 1\n# " + std::string(5 << 20, 'x') + "\n");
  Config config;
  auto failed = hosting::configload::load(path, config);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->text(), "read " + path + ": file larger than 1048576 bytes");
}

TEST_F(ConfigLoad, TheShippedConfigurationLoads) {
  Config config;
  hosting::Status failed =
      hosting::configload::load(TOLVARAN_SOURCE_DIR "/etc/tolvaran.yaml", config);
  // Status tests false on success; the message is streamed only when the assertion fails.
  ASSERT_FALSE(failed) << failed->text();
  EXPECT_EQ(config.Port, 8888);
  EXPECT_EQ(config.Host, "0.0.0.0");
  EXPECT_EQ(config.Log.Mode, "console");
}

}  // namespace
}  // namespace tolvaran::config
