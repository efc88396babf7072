/*
 * Appends each chunk to the kept body before the inner writer sees it.
 */
#include "hosting/pipeline/body_copy_writer.h"

namespace hosting::pipeline {

http::WriteResult BodyCopyWriter::write(std::string_view bytes) {
  body_.append(bytes);
  return inner_->write(bytes);
}

}  // namespace hosting::pipeline
