/*
 * Supplies the error category behind WriteErrc, so that each error code made from it prints a
 * fixed message.
 */
#include "hosting/http/response_writer.h"

#include <string>

namespace hosting::http {
namespace {

class WriteCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "http.write"; }
  std::string message(int ev) const override {
    switch (static_cast<WriteErrc>(ev)) {
      case WriteErrc::body_not_allowed:
        return "http: request method or response status code does not allow body";
      case WriteErrc::late_write:
        return "reply written after the request deadline";
    }
    // Values outside the enum fall through the switch to this generic text.
    return "http: write error";
  }
};

}  // namespace

const std::error_category& write_category() noexcept {
  static const WriteCategory category;
  return category;
}

}  // namespace hosting::http
