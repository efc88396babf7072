#include "hosting/pipeline/gzip_body_reader.h"

#include <zlib.h>

#include <optional>
#include <string>

namespace hosting::pipeline {
namespace {

constexpr std::size_t kInputSize = 16 * 1024;
constexpr int kGzipOnly = 16 + MAX_WBITS;  // gzip wrapper, largest window

constexpr std::string_view kEof = "EOF";
constexpr std::string_view kUnexpectedEof = "unexpected EOF";
constexpr std::string_view kBadHeader = "gzip: invalid header";

}  // namespace

struct GzipBodyReader::Inflater {
  z_stream zs{};
  gz_header head{};
  bool initialised = false;
  std::unique_ptr<Bytef[]> input = std::make_unique<Bytef[]>(kInputSize);
  bool source_ended = false;
  bool member_ended = false;  // a gzip member ended; another may follow
  bool finished = false;
  std::optional<Error> failure;

  ~Inflater() {
    if (initialised) inflateEnd(&zs);
  }

  Error fail(std::string text) {
    failure = Error(std::move(text));
    return *failure;
  }
  Error data_error() {
    return fail(zs.msg != nullptr ? std::string("gzip: ") + zs.msg : std::string(kBadHeader));
  }
};

GzipBodyReader::GzipBodyReader(std::shared_ptr<http::BodyReader> source)
    : source_(std::move(source)), z_(std::make_unique<Inflater>()) {}

GzipBodyReader::~GzipBodyReader() = default;

http::Task<Result<std::shared_ptr<GzipBodyReader>>> GzipBodyReader::open(
    std::shared_ptr<http::BodyReader> source) {
  std::shared_ptr<GzipBodyReader> reader(new GzipBodyReader(std::move(source)));
  auto& z = *reader->z_;
  if (inflateInit2(&z.zs, kGzipOnly) != Z_OK) co_return Error("gzip: out of memory");
  z.initialised = true;
  inflateGetHeader(&z.zs, &z.head);
  if (auto error = co_await reader->read_header()) co_return *error;
  co_return reader;
}

// Refills the input when it has been used up; at the end of the source
// leaves it empty and notes the end.
http::Task<Status> GzipBodyReader::fill() {
  auto& z = *z_;
  if (z.zs.avail_in > 0 || z.source_ended) co_return std::nullopt;
  auto got =
      co_await source_->read(std::span<char>(reinterpret_cast<char*>(z.input.get()), kInputSize));
  if (!got) co_return z.fail(got.error().text());
  if (*got == 0) z.source_ended = true;
  z.zs.next_in = z.input.get();
  z.zs.avail_in = static_cast<uInt>(*got);
  co_return std::nullopt;
}

http::Task<Status> GzipBodyReader::read_header() {
  auto& z = *z_;
  bool any_input = false;
  while (z.head.done != 1) {
    if (auto error = co_await fill()) co_return error;
    if (z.zs.avail_in == 0) co_return z.fail(std::string(any_input ? kUnexpectedEof : kEof));
    any_input = true;
    // No room for output: inflate reads the header and stops before the
    // first byte it would have to produce.
    Bytef none = 0;
    z.zs.next_out = &none;
    z.zs.avail_out = 0;
    int rc = inflate(&z.zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      z.member_ended = true;  // a member with nothing in it
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) co_return z.fail(std::string(kBadHeader));
  }
  co_return std::nullopt;
}

http::Task<Result<std::size_t>> GzipBodyReader::read(std::span<char> buffer) {
  auto& z = *z_;
  if (z.failure) co_return *z.failure;
  if (z.finished) co_return std::size_t{0};
  if (buffer.empty()) co_return Error("gzip: read into an empty buffer");

  for (;;) {
    if (z.member_ended) {
      // Another member, or the end of the body.
      if (auto error = co_await fill()) co_return *error;
      if (z.zs.avail_in == 0) {
        z.finished = true;
        co_return std::size_t{0};
      }
      inflateReset(&z.zs);
      z.member_ended = false;
    }
    if (auto error = co_await fill()) co_return *error;

    z.zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.zs.avail_out = static_cast<uInt>(std::min<std::size_t>(buffer.size(), UINT32_MAX));
    const uInt room = z.zs.avail_out;
    const uInt had_input = z.zs.avail_in;
    int rc = inflate(&z.zs, Z_NO_FLUSH);
    const std::size_t produced = room - z.zs.avail_out;

    switch (rc) {
      case Z_STREAM_END:
        z.member_ended = true;
        break;
      case Z_OK:
        break;
      case Z_BUF_ERROR:
        // No progress: more input is needed, and there is none.
        if (z.source_ended && had_input == 0) co_return z.fail(std::string(kUnexpectedEof));
        break;
      case Z_MEM_ERROR:
        co_return z.fail("gzip: out of memory");
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        co_return z.data_error();
    }
    if (produced > 0) co_return produced;
  }
}

}  // namespace hosting::pipeline
