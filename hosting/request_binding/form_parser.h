#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hosting/binding/value.h"
#include "hosting/common/error.h"
#include "hosting/http/request.h"
#include "hosting/http/task.h"

namespace hosting::request_binding {

// A url-encoded body is read at most this far; a longer one is refused.
inline constexpr std::size_t kMaxFormBodyBytes = 10 * 1024 * 1024;

// The first value of every form name, in the order names first appear.
// Later values of a name are dropped as they arrive, so a form holds one
// entry per distinct name however often names repeat.
class FormValues {
 public:
  void add(std::string name, std::string value);

  // The map the form mapper reads: every name whose first value is not
  // empty, with that value as text.
  binding::Value to_map() const;

  std::size_t size() const noexcept { return entries_.size(); }
  const std::vector<std::pair<std::string, std::string>>& entries() const noexcept {
    return entries_;
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Reads application/x-www-form-urlencoded text: pairs separated by "&",
// name and value split at the first "=", "+" standing for a blank and
// percent escapes decoded. Empty pairs are skipped; ";" is refused rather
// than guessed to be a separator. Pairs go to `out` when it is not null
// (null: only check the text). The error names the fault alone, such as
// `invalid URL escape "%zz"`.
Status parse_urlencoded(std::string_view text, FormValues* out);

// The request's form: for POST, PUT and PATCH with a url-encoded body, that
// body (read here, at most kMaxFormBodyBytes), then the URL query. The
// Content-Type of those methods must be well formed. Multipart bodies are
// not read here (see multipart_parser.h). Values go to `out` when it is not
// null. Errors are whole texts for the client ("malformed query: ...").
http::Task<Status> parse_form(http::Request& request, FormValues* out);

}  // namespace hosting::request_binding
