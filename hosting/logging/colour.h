#pragma once

#include <string>
#include <string_view>

namespace hosting::logging {

// Whether plain level texts (and the access log's marks) are coloured: on when
// NO_COLOR is unset or empty, TERM is not exactly "dumb", and standard output
// is a terminal. Decided once, when the process starts; the one decision also
// holds for plain lines written to log files.
bool colouring_at_start();

// The rule behind colouring_at_start(), for an explicit environment.
// A null pointer stands for an unset variable.
bool decide_colouring(const char* no_color, const char* term, bool stdout_is_terminal);

// " info " with one space on each side; with colour, wrapped in the SGR
// sequence of the level's colour in bold and the reset sequence.
void append_level_text(std::string& out, std::string_view level, bool colour);

}  // namespace hosting::logging
