/*
 * Checks that HealthRegistry reports each shared Probe in the order it was added, one "is ready"
 * or "is not ready" line per probe, and that all_ready holds only while every probe is ready; an
 * empty registry counts as ready.
 */
#include "hosting/health/health_registry.h"

#include <gtest/gtest.h>

namespace hosting::health {
namespace {

TEST(HealthRegistry, ReportsEveryProbeInOrder) {
  HealthRegistry registry;
  EXPECT_TRUE(registry.all_ready());
  EXPECT_EQ(registry.report(), "");

  auto server = std::make_shared<Probe>("rest-0.0.0.0:8888");
  server->mark_ready();
  auto other = std::make_shared<Probe>("p");
  registry.add(server);
  registry.add(other);
  EXPECT_FALSE(registry.all_ready());
  EXPECT_EQ(registry.report(), "rest-0.0.0.0:8888 is ready\np is not ready\n");

  // The registry holds the same Probe objects, so marking them after add changes what it reports.
  other->mark_ready();
  EXPECT_TRUE(registry.all_ready());
  server->mark_not_ready();
  EXPECT_EQ(registry.report(), "rest-0.0.0.0:8888 is not ready\np is ready\n");
}

}  // namespace
}  // namespace hosting::health
