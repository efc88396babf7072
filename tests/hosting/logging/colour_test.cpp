/*
 * Tests decide_colouring, which decides whether to colour log output from a no_color value and a
 * term value (null meaning unset) and whether output is a terminal. Also tests append_level_text,
 * which pads a level name with a space on each side and, when asked, wraps it in its colour's
 * escape sequence and a reset.
 */
#include "hosting/logging/colour.h"

#include <gtest/gtest.h>

namespace hosting::logging {
namespace {

TEST(ColourTest, DecisionNeedsTerminalAndNoOptOut) {
  struct Case {
    const char* no_color;
    const char* term;
    bool terminal;
    bool expected;
  };
  // An empty no_color does not opt out but any non-empty one does. Only the exact term "dumb"
  // disables colour, so "dumber" still gets it, and an unset term is allowed. A non-terminal never
  // gets colour.
  const Case cases[] = {
      {nullptr, "xterm", true, true},   {"", "xterm", true, true},
      {nullptr, nullptr, true, true},   {"1", "xterm", true, false},
      {nullptr, "dumb", true, false},   {nullptr, "dumber", true, true},
      {nullptr, "xterm", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_colouring(c.no_color, c.term, c.terminal), c.expected)
        << (c.no_color ? c.no_color : "(unset)") << " " << (c.term ? c.term : "(unset)") << " "
        << c.terminal;
  }
}

TEST(ColourTest, LevelTextIsSpacedAndWrappedInItsColour) {
  // Each level is wrapped between its own bold colour escape and the reset escape, and error and
  // fatal share the same colour.
  const std::pair<const char*, const char*> cases[] = {
      {"info", "\x1b[34;1m info \x1b[0m"},   {"slow", "\x1b[33;1m slow \x1b[0m"},
      {"stat", "\x1b[32;1m stat \x1b[0m"},   {"error", "\x1b[31;1m error \x1b[0m"},
      {"fatal", "\x1b[31;1m fatal \x1b[0m"},
  };
  for (const auto& [level, coloured] : cases) {
    std::string with, without;
    append_level_text(with, level, true);
    append_level_text(without, level, false);
    EXPECT_EQ(with, coloured);
    // Without colour only the padding spaces are added.
    EXPECT_EQ(without, std::string(" ") + level + " ");
  }
}

}  // namespace
}  // namespace hosting::logging
