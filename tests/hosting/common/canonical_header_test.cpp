/*
 * Checks that canonical_header_key capitalises the first letter and each letter after a hyphen,
 * lowercases the rest, and returns keys holding a space or a non-ASCII byte unchanged.
 */
#include "hosting/common/canonical_header.h"

#include <gtest/gtest.h>

namespace {

// An underscore is no word break: base_user_id keeps its lowercase u.
TEST(CanonicalHeaderKey, UpperAfterHyphenLowerElsewhere) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-LENGTH", "Content-Length"},
      {"base_user_id", "Base_user_id"},
      {"appId", "Appid"},
      {"x-forwarded-for", "X-Forwarded-For"},
      {"a--b", "A--B"},
      {"", ""},
      {"bad name", "bad name"},
      {"ünicode", "ünicode"},
  };
  for (const auto& c : cases) EXPECT_EQ(hosting::canonical_header_key(c.in), c.want) << c.in;
}

}  // namespace
