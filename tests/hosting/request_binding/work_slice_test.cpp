#include "hosting/request_binding/work_slice.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "hosting/http/async.h"

namespace {

using hosting::http::Task;
using hosting::request_binding::WorkSlice;

// Three long tasks and a short one share a thread: the long ones take
// turns, one stretch per pass of the event loop, so the short one runs
// between any two stretches rather than after all three.
TEST(WorkSlice, LongWorkOfAThreadTakesTurns) {
  std::string log;
  int long_done = 0;
  const std::function<void(std::exception_ptr)> no_callback;
  auto long_work = [&](char name) -> Task<void> {
    WorkSlice slice;
    for (int i = 0; i < 20; ++i) {
      log += name;
      co_await slice.yield();
    }
    ++long_done;
  };
  auto short_work = [&]() -> Task<void> {
    while (long_done < 3) {
      log += '.';
      co_await hosting::http::yield();
    }
  };
  hosting::http::run_blocking([&]() -> Task<void> {
    co_await hosting::http::spawn(long_work('a'), no_callback);
    co_await hosting::http::spawn(long_work('b'), no_callback);
    co_await hosting::http::spawn(long_work('c'), no_callback);
    co_await short_work();
  }());
  EXPECT_EQ(long_done, 3);
  // The first stretches start before any turn is handed out.
  const std::size_t settled = log.find('.', log.find_first_of("abc") + 3);
  ASSERT_NE(settled, std::string::npos) << log;
  for (std::size_t i = settled; i + 1 < log.size(); ++i) {
    EXPECT_FALSE(log[i] != '.' && log[i + 1] != '.')
        << "two stretches in one pass at " << i << ": " << log;
  }
  for (char name : {'a', 'b', 'c'}) EXPECT_EQ(std::count(log.begin(), log.end(), name), 20);
}

}  // namespace
