#include "hosting/pipeline/status_recording_writer.h"

#include <typeinfo>

namespace hosting::pipeline {

void StatusRecordingWriter::write_header(int code) {
  inner_->write_header(code);
  status_ = code;
}

StatusRecordingWriter& status_writer_for(http::ResponseWriter& w,
                                         std::optional<StatusRecordingWriter>& own) {
  // The class is final, so comparing the dynamic type is enough (and
  // cheaper than a cast search through the hierarchy).
  if (typeid(w) == typeid(StatusRecordingWriter)) return static_cast<StatusRecordingWriter&>(w);
  return own.emplace(w);
}

}  // namespace hosting::pipeline
