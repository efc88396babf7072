#include "hosting/profiling/local_client.h"

#include <gtest/gtest.h>

namespace hosting::profiling {
namespace {

TEST(IsLocalClient, OnlyTheLoopbackNamesOfThePeerItselfCount) {
  struct Case {
    const char* remote_addr;
    bool local;
  };
  for (const Case& c :
       {Case{"127.0.0.1:40000", true}, Case{"[::1]:40000", true}, Case{"localhost:40000", true},
        Case{"10.1.2.3:40000", false}, Case{"127.0.0.2:40000", false},
        Case{"[::ffff:127.0.0.1]:1", false}, Case{"[fe80::1]:40000", false},
        Case{"[::1:40000", false}, Case{"", false}}) {
    SCOPED_TRACE(c.remote_addr);
    EXPECT_EQ(is_local_client(c.remote_addr), c.local);
  }
}

}  // namespace
}  // namespace hosting::profiling
