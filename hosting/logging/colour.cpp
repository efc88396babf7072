/*
 * Decides once, from NO_COLOR, TERM and whether standard output is a terminal, whether level texts
 * are coloured. It also writes a level's text padded with a space on each side, wrapped in a bold
 * SGR colour sequence and a reset when colouring is on and the level has a colour.
 */
#include "hosting/logging/colour.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace hosting::logging {

namespace {

// Taken during static initialisation, before main() and before any thread.
const bool kColouring =
    decide_colouring(std::getenv("NO_COLOR"), std::getenv("TERM"), ::isatty(STDOUT_FILENO) == 1);

std::string_view colour_code(std::string_view level) {
  if (level == "info") return "34";
  if (level == "slow") return "33";
  if (level == "stat") return "32";
  if (level == "error" || level == "fatal") return "31";
  // Other levels get an empty code, which append_level_text treats as plain text even when
  // colouring is on.
  return {};
}

}  // namespace

bool colouring_at_start() { return kColouring; }

bool decide_colouring(const char* no_color, const char* term, bool stdout_is_terminal) {
  if (no_color != nullptr && no_color[0] != '\0') return false;
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return stdout_is_terminal;
}

void append_level_text(std::string& out, std::string_view level, bool colour) {
  std::string_view code = colour ? colour_code(level) : std::string_view{};
  if (!code.empty()) {
    out += "\x1b[";
    out += code;
    out += ";1m";
  }
  out.push_back(' ');
  out += level;
  out.push_back(' ');
  if (!code.empty()) out += "\x1b[0m";
}

}  // namespace hosting::logging
