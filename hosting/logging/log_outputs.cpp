/*
 * Closes the outputs and builds the console ones, where one writer per standard stream is shared
 * by several outputs.
 */
#include "hosting/logging/log_outputs.h"

#include "hosting/logging/console_writer.h"

namespace hosting::logging {

Status LogOutputs::close() {
  // stack is not in this list. In console mode its target is the error writer, which the list
  // includes.
  for (LogWriter* w : {info.get(), error.get(), severe.get(), slow.get(), stat.get()}) {
    if (w == nullptr) continue;
    if (Status err = w->close()) return err;
  }
  return std::nullopt;
}

std::shared_ptr<LogOutputs> make_console_outputs() {
  auto out = std::make_shared<ConsoleWriter>(ConsoleWriter::Stream::standard_output);
  auto err = std::make_shared<ConsoleWriter>(ConsoleWriter::Stream::standard_error);
  auto outputs = std::make_shared<LogOutputs>();
  outputs->info = out;
  outputs->error = err;
  outputs->severe = err;
  outputs->slow = err;
  outputs->stat = out;
  // A cool-down of zero lets every stack entry through.
  outputs->stack = std::make_shared<StackThrottle>(err, std::chrono::milliseconds(0));
  return outputs;
}

}  // namespace hosting::logging
