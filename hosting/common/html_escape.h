#pragma once

#include <string>
#include <string_view>

namespace hosting {

// Text made safe for HTML element content and quoted attribute values:
// & < > " ' become character references.
std::string html_escape(std::string_view text);

}  // namespace hosting
