/*
 * Gives DeadlineErrc its category: the function-local static is one object for the process, so
 * codes compare by its address, and every value reads the same message.
 */
#include "hosting/pipeline/late_write.h"

#include <string>

namespace hosting::pipeline {
namespace {

class DeadlineCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "pipeline.deadline"; }
  std::string message(int) const override { return "reply written after the request deadline"; }
};

}  // namespace

const std::error_category& deadline_category() noexcept {
  static const DeadlineCategory category;
  return category;
}

}  // namespace hosting::pipeline
