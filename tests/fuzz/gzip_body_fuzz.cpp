// The gzip body reader over bodies that arrive in pieces of any size and
// are read into buffers of any size.
//
// Input: byte 0 gives the size of the source's pieces and whether the rest
// is a compressed body as it stands or plain data; byte 1 the size of the
// reader's buffer and, for plain data, how many gzip members carry it.
//
// Plain data is compressed here and read back: it must come back byte for
// byte, whatever the piece and buffer sizes.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/pipeline/gzip_body_reader.h"
#include "support/fuzz_input.h"

namespace {

namespace http = hosting::http;
using tolvaran::fuzz::check;
using tolvaran::fuzz::FuzzInput;

// Inflating stops here: a few kilobytes of input may stand for gigabytes.
constexpr std::size_t kMaxOutput = 1 << 20;

// A body that hands out at most `piece` bytes per read.
class PieceReader final : public http::BodyReader {
 public:
  PieceReader(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  http::Task<hosting::Result<std::size_t>> read(std::span<char> buffer) override {
    std::size_t n = std::min({buffer.size(), piece_, data_.size() - offset_});
    std::memcpy(buffer.data(), data_.data() + offset_, n);
    offset_ += n;
    co_return n;
  }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

std::string gzip_member(std::string_view plain, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  std::string out(deflateBound(&zs, plain.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct Read {
  bool opened = false;
  bool failed = false;
  std::string plain;
};

http::Task<void> inflate_all(std::string body, std::size_t piece, std::size_t buffer_size,
                             Read& out) {
  auto opened = co_await hosting::pipeline::GzipBodyReader::open(
      std::make_shared<PieceReader>(std::move(body), piece));
  if (!opened) co_return;
  out.opened = true;
  std::vector<char> buffer(buffer_size);
  while (out.plain.size() < kMaxOutput) {
    auto got = co_await opened.value()->read(buffer);
    if (!got) {
      out.failed = true;
      // A failure repeats.
      auto again = co_await opened.value()->read(buffer);
      check(!again, "a read after a failure succeeded");
      co_return;
    }
    if (*got == 0) co_return;
    check(*got <= buffer.size(), "read more than the buffer holds");
    out.plain.append(buffer.data(), *got);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t a = input.byte();
  const std::uint8_t b = input.byte();
  const std::size_t piece = std::size_t{1} << (a & 15);
  const std::size_t buffer_size = std::size_t{1} << (b & 15);
  const std::string_view rest = input.rest();

  Read read;
  if ((a & 0x80) == 0) {
    http::run_blocking(inflate_all(std::string(rest), piece, buffer_size, read));
    return 0;
  }

  if (rest.size() >= kMaxOutput) return 0;  // would be cut short by the bound
  // Plain data in one to four members, at compression levels the input picks.
  const std::size_t members = 1 + ((b >> 4) & 3);
  std::string body;
  std::size_t at = 0;
  for (std::size_t i = 0; i < members; ++i) {
    std::size_t end = i + 1 == members ? rest.size() : rest.size() * (i + 1) / members;
    body += gzip_member(rest.substr(at, end - at), static_cast<int>((a >> 4) & 7) + 1);
    at = end;
  }
  http::run_blocking(inflate_all(std::move(body), piece, buffer_size, read));
  check(read.opened && !read.failed, "a well-formed gzip body failed");
  check(read.plain == rest, "gzip round trip changed the data");
  return 0;
}
