#include "hosting/common/quote.h"

#include <gtest/gtest.h>

namespace {

TEST(Quote, EscapesLikeTheQuotedVerb) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xc3", R"("\xc3")"},
  };
  for (const auto& c : cases) EXPECT_EQ(hosting::quote(c.in), c.want) << c.in;
}

}  // namespace
