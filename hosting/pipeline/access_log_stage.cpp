#include "hosting/pipeline/access_log_stage.h"

#include <fmt/format.h>

#include <charconv>
#include <iterator>
#include <memory>
#include <optional>

#include "hosting/logging/context_logger.h"
#include "hosting/logging/duration_text.h"
#include "hosting/logging/line_writer.h"
#include "hosting/pipeline/body_copy_writer.h"
#include "hosting/pipeline/copying_body_reader.h"
#include "hosting/pipeline/recycling_allocator.h"
#include "hosting/pipeline/request_dump.h"
#include "hosting/pipeline/request_log.h"
#include "hosting/pipeline/scoped_replace.h"
#include "hosting/pipeline/status_recording_writer.h"

namespace hosting::pipeline {
namespace {

using namespace std::chrono_literals;

constexpr auto kSlowThreshold = 500ms;
constexpr std::size_t kBriefDumpLimit = 1024;

std::string_view status_colour(int status) {
  if (status >= 200 && status < 300) return "42;97;1";
  if (status >= 300 && status < 400) return "44;97;1";
  if (status >= 400 && status < 500) return "45;97;1";
  return "103;90;1";
}

std::string_view method_colour(std::string_view method) {
  if (method == "GET") return "44;97;1";
  if (method == "POST") return "46;97;1";
  if (method == "PUT") return "103;90;1";
  if (method == "DELETE") return "41;97;1";
  if (method == "PATCH") return "42;97;1";
  if (method == "HEAD") return "45;97;1";
  if (method == "OPTIONS") return "107;90;1";
  return {};
}

// How status and method look in the brief entry: in plain lines padded with
// one space each side and, when colouring is on, in their colour; in JSON
// lines as they are.
struct Marks {
  bool plain;
  bool colour;

  void append(std::string& out, std::string_view text, std::string_view colour_code) const {
    if (!plain || colour_code.empty()) {
      out += text;
      return;
    }
    if (colour) fmt::format_to(std::back_inserter(out), "\x1b[{}m", colour_code);
    out += ' ';
    out += text;
    out += ' ';
    if (colour) out += "\x1b[0m";
  }
};

// The entry content is built in a buffer the thread reuses; the logger
// copies it into its line before returning. A buffer grown by one large
// verbose entry is given back rather than kept for the thread's life.
std::string& scratch() {
  constexpr std::size_t kKeepAtMost = 64 * 1024;
  thread_local std::string buffer;
  if (buffer.capacity() > kKeepAtMost) buffer = std::string();
  buffer.clear();
  return buffer;
}

std::string dump_of(const http::Request& r, const CopyingBodyReader& body) {
  std::string dump;
  append_request_dump(dump, r, body.snapshot(), body.bytes_read());
  return dump;
}

void write_brief(logging::Logger& logger, const http::Request& r, int status,
                 std::chrono::nanoseconds elapsed, const CopyingBodyReader& body) {
  Marks marks{logger.encoding() == logging::Encoding::plain, logger.colour()};
  std::string& out = scratch();
  out += "[HTTP] ";
  char code[16];
  auto end = std::to_chars(code, code + sizeof code, status).ptr;
  marks.append(out, std::string_view(code, end - code), status_colour(status));
  out += " - ";
  marks.append(out, r.method, method_colour(r.method));
  out += ' ';
  out += r.target;
  out += " - ";
  out += remote_address(r);
  out += " - ";
  out += r.headers.get("User-Agent");

  auto log = logging::ContextLogger(r.context, logger).with_duration(elapsed);
  if (elapsed > kSlowThreshold) {
    log.slowf("{} - slowcall({})", out, logging::milliseconds_text(elapsed));
  }
  if (status >= 500) {
    out += '\n';
    std::string dump = dump_of(r, body);
    out.append(dump, 0, std::min(dump.size(), kBriefDumpLimit));
    log.error(out);
  } else {
    log.info(out);
  }
}

void write_verbose(logging::Logger& logger, const http::Request& r, int status,
                   std::chrono::nanoseconds elapsed, const CopyingBodyReader& body,
                   const std::string& reply_body) {
  const std::string dump = dump_of(r, body);
  const std::string took = logging::milliseconds_text(elapsed);
  logging::ContextLogger log(r.context, logger);
  if (elapsed > kSlowThreshold) {
    log.slowf("[HTTP] {} - {} - {} - slowcall({})\n=> {}\n", r.method, status, r.remote_addr, took,
              dump);
  }
  std::string& out = scratch();
  fmt::format_to(std::back_inserter(out), "[HTTP] {} - {} - {} - {}\n=> {}\n", r.method, status,
                 r.remote_addr, took, dump);
  if (!reply_body.empty()) {
    out += "<= ";
    out += reply_body;
  }
  if (status >= 500) {
    log.error(out);
  } else {
    log.info(out);
  }
}

}  // namespace

AccessLogStage::AccessLogStage(Options options, logging::Logger& logger, http::Handler next)
    : form_(options.form), logger_(&logger), now_(std::move(options.now)), next_(std::move(next)) {}

http::Task<void> AccessLogStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  const Clock::time_point start = now();
  std::optional<StatusRecordingWriter> own;
  StatusRecordingWriter& status = status_writer_for(w, own);
  // Shared: a deadline worker may go on reading through it after we log.
  // The copy is no longer than an entry can show: the brief form shows at
  // most kBriefDumpLimit bytes of the dump, the verbose form the dump up to
  // the logger's content cap (the entry's text before the dump makes any
  // byte of the body past the cap fall outside it).
  const std::size_t cap = logger_->content_cap();
  const std::size_t keep = form_ == Form::brief ? kBriefDumpLimit
                           : cap > 0            ? cap
                                                : CopyingBodyReader::kKeepAll;
  auto body = std::allocate_shared<CopyingBodyReader>(RecyclingAllocator<CopyingBodyReader>(),
                                                      r.body, keep);

  if (form_ == Form::brief) {
    {
      ScopedReplace<std::shared_ptr<http::BodyReader>> copying(r.body, body);
      co_await next_(status, r);
    }
    logging::HoldLines entry_goes_with_its_reply;
    write_brief(*logger_, r, status.status(), now() - start, *body);
  } else {
    BodyCopyWriter reply(status);
    {
      ScopedReplace<std::shared_ptr<http::BodyReader>> copying(r.body, body);
      co_await next_(reply, r);
    }
    logging::HoldLines entry_goes_with_its_reply;
    write_verbose(*logger_, r, status.status(), now() - start, *body, reply.body());
  }
}

}  // namespace hosting::pipeline
