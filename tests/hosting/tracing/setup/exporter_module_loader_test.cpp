/*
 * Tests the exporter-module loader. It checks where the loader looks for the shared module, that a
 * successful load is cached, and that the module's factories work across the library boundary. It
 * also checks how each load failure is worded: nothing found, a file that is not a shared object,
 * and a shared object lacking the module's entry. The success test sends a one-span batch to a
 * loopback HttpReceiver and inspects what arrived. The failure tests work in a temporary directory
 * created and removed around each test.
 */
#include "hosting/tracing/setup/exporter_module_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/http_receiver.h"

namespace hosting::tracing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The second place the loader searches: the api directory of the build tree.
std::string module_in_build_tree() {
  return (fs::path(TOLVARAN_BINARY_DIR) / "api" / kExporterModuleFile).string();
}

TEST(ExporterModuleLoader, LooksNextToTheExecutableThenInTheBuildTree) {
  const auto candidates = exporter_module_candidates();
  ASSERT_EQ(candidates.size(), 2u);
  // The first candidate follows the resolved /proc/self/exe link, so it is the directory of the
  // running test binary wherever it was started from.
  EXPECT_EQ(candidates[0],
            (fs::read_symlink("/proc/self/exe").parent_path() / kExporterModuleFile).string());
  EXPECT_EQ(candidates[1], module_in_build_tree());
}

// The build's module, reached through its table: the exporters it makes
// run here, their failures come back as values, and a span batch crosses
// the boundary to a real receiver.
TEST(ExporterModuleLoader, LoadsTheBuildsModuleAndUsesItsExporters) {
  auto module = load_exporter_module();
  ASSERT_TRUE(module) << module.error().text();
  // A second load returns the same module value, so the library is opened and resolved once per
  // process.
  EXPECT_EQ(load_exporter_module().value(), module.value()) << "loaded once";

  // Misconfiguration comes back as an error value from the factory, not as an exception or a
  // crash.
  auto no_endpoint = (*module)->make_otlp_grpc("", {});
  ASSERT_FALSE(no_endpoint);
  EXPECT_EQ(no_endpoint.error().text(), "otlp grpc exporter: empty endpoint");
  // A space makes "Bad Name" an invalid header name; the error quotes the name.
  auto bad_header = (*module)->make_otlp_http("127.0.0.1:1", {{"Bad Name", "secret"}}, "");
  ASSERT_FALSE(bad_header);
  EXPECT_EQ(bad_header.error().text(), "otlp http exporter: invalid header \"Bad Name\"");

  hosting::testing::HttpReceiver receiver;
  // The last argument is the request path, which shows up as "POST /in" in the received request
  // line.
  auto exporter = (*module)->make_otlp_http("127.0.0.1:" + std::to_string(receiver.port()),
                                            {{"X-Tenant", "acme"}}, "/in");
  ASSERT_TRUE(exporter) << exporter.error().text();
  Resource resource{{{"service.name", std::string("loader-test")}}};
  SpanData span;
  span.name = "crossed-the-boundary";
  span.span_context.trace_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  span.span_context.span_id = {1, 2, 3, 4, 5, 6, 7, 8};
  // The span refers to the resource by pointer, so the resource must stay alive until export_spans
  // returns.
  span.resource = &resource;
  const std::array<SpanData, 1> batch{span};
  // A Status that tests false means success; on failure it points at the error.
  const Status status = (*exporter)->export_spans(batch, 5s);
  ASSERT_FALSE(status) << status->text();
  ASSERT_TRUE(receiver.wait_for(1));
  const auto posted = receiver.received().at(0);
  EXPECT_EQ(posted.request_line, "POST /in HTTP/1.1");
  // The receiver stores header names in lower case, so "X-Tenant" is looked up as "x-tenant".
  EXPECT_EQ(posted.headers.at("x-tenant"), "acme");
  EXPECT_NE(posted.body.find("crossed-the-boundary"), std::string::npos);
  EXPECT_NE(posted.body.find("loader-test"), std::string::npos);
  // Destroys the module's exporter here, while the receiver it posted to is still running.
  exporter.value().reset();
}

class ExporterModuleLoaderFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests out of each other's
    // directories.
    dir_ = fs::temp_directory_path() /
           ("exporter-module-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ExporterModuleLoaderFailures, NotFoundNamesEveryPlaceLookedIn) {
  const std::string a = (dir_ / "a" / kExporterModuleFile).string();
  const std::string b = (dir_ / "b" / kExporterModuleFile).string();
  // Neither path exists; the message lists every candidate in the order given, joined by ", ".
  auto module = load_exporter_module({a, b});
  ASSERT_FALSE(module);
  EXPECT_EQ(module.error().text(),
            "cannot load the exporter module: not found (" + a + ", " + b + ")");
}

TEST_F(ExporterModuleLoaderFailures, AFileThatIsNoSharedObjectIsReportedWithTheLoadersText) {
  const std::string path = (dir_ / kExporterModuleFile).string();
  std::ofstream(path) << "not an ELF file\n";
  // The missing first candidate is skipped silently, so the error names only the file that failed
  // to load.
  auto module = load_exporter_module({(dir_ / "missing.so").string(), path});
  ASSERT_FALSE(module);
  const std::string& text = module.error().text();
  // rfind at position 0 is a prefix check; the dynamic loader's text follows and must fit on one
  // line.
  EXPECT_EQ(text.rfind("cannot load the exporter module: " + path, 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST_F(ExporterModuleLoaderFailures, ASharedObjectWithoutTheEntryIsNotFromThisBuild) {
  Dl_info info{};
  // dladdr on a zlib symbol yields the path of a real, already loaded shared object that loads but
  // lacks the module's entry.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
  auto module = load_exporter_module({info.dli_fname});
  ASSERT_FALSE(module);
  EXPECT_EQ(module.error().text(), "cannot load the exporter module: " +
                                       std::string(info.dli_fname) + " is not from this build");
}

}  // namespace
}  // namespace hosting::tracing
