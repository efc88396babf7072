/*
 * Tests that binding_plan builds exactly one plan per RecordInfo, even when many threads ask for
 * it first at the same time. It also checks that the plan lists the header and JSON keys its
 * fields use.
 */
#include "hosting/request_binding/binding_plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace hosting::binding;
using namespace hosting::request_binding;

// A record type bound nowhere else, so its plan does not exist before this test.
struct Fresh {
  std::string Name;
  hosting::TextList Tags;
  std::string Ignored;
};

// Many threads asking at once for the plan of a record type nobody has bound
// yet all get the one plan, built for that type.
TEST(BindingPlan, FirstUseFromManyThreadsGivesOnePlan) {
  // Static, so the address the plan keeps in info stays valid and can be compared.
  static const RecordInfo info{
      "Fresh",
      {field<&Fresh::Name>("Name", {{"json", "name"}}),
       field<&Fresh::Tags>("Tags", {{"json", "tags,optional"}}),
       field<&Fresh::Ignored>("Ignored", {{"header", "x-skip,optional"}})}};
  constexpr int kThreads = 8;
  std::vector<const BindingPlan*> seen(kThreads, nullptr);
  // All threads spin until this flag is set, so their first calls to binding_plan race.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      seen[t] = &binding_plan(info);
    });
  }
  go.store(true, std::memory_order_release);
  for (auto& t : threads) t.join();

  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
  const BindingPlan& plan = *seen[0];
  EXPECT_EQ(&plan.info, &info);
  EXPECT_EQ(&binding_plan(info), &plan) << "a later request finds the same plan";
  EXPECT_FALSE(plan.form_taken) << "no field reads the form";
  ASSERT_TRUE(plan.header_keys.has_value());
  // The header name from the x-skip tag comes out in canonical form.
  EXPECT_EQ(*plan.header_keys, std::vector<std::string_view>{"X-Skip"});
  ASSERT_FALSE(plan.json_keys.keep_all);
  // The two json tags give keys in field order, and their capture kinds differ with each field's
  // type.
  ASSERT_EQ(plan.json_keys.keys.size(), 2u);
  EXPECT_EQ(plan.json_keys.keys[0].key, "name");
  EXPECT_EQ(plan.json_keys.keys[0].capture, Capture::Shape);
  EXPECT_EQ(plan.json_keys.keys[1].key, "tags");
  EXPECT_EQ(plan.json_keys.keys[1].capture, Capture::TextList);
}

}  // namespace
