#include "hosting/pipeline/status_recording_writer.h"

namespace hosting::pipeline {

void StatusRecordingWriter::write_header(int code) {
  inner_->write_header(code);
  status_ = code;
}

StatusRecordingWriter& status_writer_for(http::ResponseWriter& w,
                                         std::optional<StatusRecordingWriter>& own) {
  if (auto* recording = dynamic_cast<StatusRecordingWriter*>(&w)) return *recording;
  return own.emplace(w);
}

}  // namespace hosting::pipeline
