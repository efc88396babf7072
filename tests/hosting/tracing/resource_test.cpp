/*
 * Checks that make_resource sets service.name from its first argument, ignoring OTEL_SERVICE_NAME
 * and any service.name member of OTEL_RESOURCE_ATTRIBUTES, and returns attributes sorted by key.
 * It also checks that malformed members are reported through the error handler. Each case builds a
 * fake environment, captures reported texts while the resource is made, and compares both
 * attributes and errors.
 */
#include "hosting/tracing/resource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/hosting/tracing/tracing_test_support.h"

namespace hosting::tracing {
namespace {

using testing::ErrorCapture;
using testing::fake_env;

// Wraps each value in std::string so every expected attribute holds the string alternative,
// matching what parsing the environment yields.
Attributes strings(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Attributes out;
  for (auto [k, v] : pairs) out.push_back({k, std::string(v)});
  return out;
}

TEST(Resource, NameOverTheEnvironmentOrderedByKey) {
  struct Case {
    std::map<std::string, std::string> env;
    Attributes expected;
    std::vector<std::string> errors;
  };
  // A rejected variable is dropped entirely: "good=1,bad" keeps no good=1. Only its first bad
  // member is reported, since "a=%4" in the last case produces no second text.
  const Case cases[] = {
      {{}, strings({{"service.name", "svc"}}), {}},
      {{{"OTEL_RESOURCE_ATTRIBUTES", " z=1 , deployment.environment = prod ,service.name=env"},
        {"OTEL_SERVICE_NAME", "also-env"}},
       strings({{"deployment.environment", "prod"}, {"service.name", "svc"}, {"z", "1"}}),
       {}},
      // Values are percent-encoded; a later member wins; empty members are
      // skipped.
      {{{"OTEL_RESOURCE_ATTRIBUTES", "team=a%2Cb%20c,,team=x%3Dy"}},
       strings({{"service.name", "svc"}, {"team", "x=y"}}),
       {}},
      // A malformed value contributes nothing and is reported.
      {{{"OTEL_RESOURCE_ATTRIBUTES", "good=1,bad"}},
       strings({{"service.name", "svc"}}),
       {R"(missing value in OTEL_RESOURCE_ATTRIBUTES member "bad")"}},
      {{{"OTEL_RESOURCE_ATTRIBUTES", "=v"}},
       strings({{"service.name", "svc"}}),
       {R"(missing key in OTEL_RESOURCE_ATTRIBUTES member "=v")"}},
      {{{"OTEL_RESOURCE_ATTRIBUTES", "k=%zz,a=%4"}},
       strings({{"service.name", "svc"}}),
       {R"(invalid percent-encoding in OTEL_RESOURCE_ATTRIBUTES member "k=%zz")"}},
  };
  for (const auto& c : cases) {
    // A fresh capture per case, installed before make_resource runs, so each case sees only its
    // own reports.
    ErrorCapture errors;
    EXPECT_EQ(make_resource("svc", fake_env(c.env)).attributes, c.expected);
    EXPECT_EQ(errors.texts(), c.errors);
  }
}

}  // namespace
}  // namespace hosting::tracing
