/*
 * Tests GzipBodyReader by feeding gzip bytes through TrickleReader, which hands them out in
 * fixed-size slices so headers and deflate streams arrive split across reads. inflate_all opens
 * the reader and drains it into an Inflated record, and inflate_text runs that coroutine to
 * completion with run_blocking. Each test then only inspects the record: whether open succeeded,
 * the inflated text, the first read error and the error from one further read. The GunzipStage
 * tests wrap a handler and check which Content-Encoding header lists lead to inflation, and that a
 * body whose gzip header cannot be read gets a bare 400 without reaching the handler.
 */
#include "hosting/pipeline/gzip_body_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "hosting/http/async.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/pipeline/gunzip_stage.h"
#include "tests/hosting/pipeline/gzip_support.h"
#include "tests/hosting/pipeline/test_support.h"

namespace hosting::pipeline {
namespace {

using testing::gzip;
using testing::make_request;

// Hands out its bytes `step` at a time, so headers and streams arrive split.
class TrickleReader final : public http::BodyReader {
 public:
  TrickleReader(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  http::Task<Result<std::size_t>> read(std::span<char> buffer) override {
    // Each read returns the smallest of the caller's span, the step and what is left, and 0 once
    // offset_ reaches the end. For example, 20 bytes with step 7 come out as 7, 7, 6, then 0.
    std::size_t n = std::min({buffer.size(), step_, data_.size() - offset_});
    std::copy_n(data_.data() + offset_, n, buffer.data());
    offset_ += n;
    co_return n;
  }

 private:
  std::string data_;
  std::size_t step_;
  std::size_t offset_ = 0;
};

// open_error is set only when opened stays false. read_error comes from the first failing read,
// and repeated_error from the read made right after it. largest_read is the biggest count any
// single read returned.
struct Inflated {
  bool opened = false;
  std::string open_error;
  std::string data;
  std::string read_error;
  std::string repeated_error;
  std::size_t largest_read = 0;
};

http::Task<void> inflate_all(std::shared_ptr<http::BodyReader> source, std::size_t buffer_size,
                             Inflated& out) {
  // The gzip header is consumed here, before any read, so a header fault shows up as open_error
  // and never as read_error.
  auto reader = co_await GzipBodyReader::open(std::move(source));
  if (!reader) {
    out.open_error = reader.error().text();
    co_return;
  }
  out.opened = true;
  std::string buffer(buffer_size, '\0');
  for (;;) {
    auto got = co_await (*reader)->read(std::span<char>(buffer));
    if (!got) {
      out.read_error = got.error().text();
      // One more read after a failure shows whether the reader keeps reporting the same fault
      // rather than recovering or returning 0.
      auto again = co_await (*reader)->read(std::span<char>(buffer));
      if (!again) out.repeated_error = again.error().text();
      co_return;
    }
    // A 0 count is end of stream. Only nonzero counts update largest_read.
    if (*got == 0) co_return;
    out.largest_read = std::max(out.largest_read, *got);
    out.data.append(buffer.data(), *got);
  }
}

// A step of SIZE_MAX lets each source read fill as much of the destination as is left, so the
// input arrives unsplit unless a step is given.
Inflated inflate_text(std::string compressed, std::size_t step = SIZE_MAX,
                      std::size_t buffer_size = 4096) {
  Inflated out;
  http::run_blocking(
      inflate_all(std::make_shared<TrickleReader>(std::move(compressed), step), buffer_size, out));
  return out;
}

TEST(GzipBodyReader, InflatesWholeAndSplitInput) {
  const std::string text = R"({"cluesSource":"web","name":"x"})";
  // A step of 1 splits every header byte, 7 cuts through header fields and stream blocks, and
  // SIZE_MAX hands over everything at once.
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
    auto out = inflate_text(gzip(text, "body.json"), step);
    EXPECT_TRUE(out.opened) << out.open_error;
    EXPECT_EQ(out.data, text) << step;
    EXPECT_EQ(out.read_error, "");
  }
}

TEST(GzipBodyReader, ConcatenatedMembersAndEmptyMembersReadAsOne) {
  // The empty member in the middle must be crossed without ending the stream, so the three members
  // read as one text.
  auto out = inflate_text(gzip("abc") + gzip("") + gzip("def"));
  EXPECT_EQ(out.data, "abcdef");
  EXPECT_EQ(out.read_error, "");

  auto empty = inflate_text(gzip(""));
  EXPECT_TRUE(empty.opened);
  EXPECT_EQ(empty.data, "");
  EXPECT_EQ(empty.read_error, "");
}

TEST(GzipBodyReader, EachReadInflatesAtMostTheCallersBuffer) {
  // About 16 KiB on the wire, 16 MiB inflated.
  const std::size_t size = 16u << 20;
  // A 512-byte buffer against 16 MiB of output: largest_read staying at or below 512 shows each
  // read inflates only into the span it was given.
  auto out = inflate_text(gzip(std::string(size, '\0')), SIZE_MAX, 512);
  EXPECT_EQ(out.read_error, "");
  EXPECT_EQ(out.data.size(), size);
  EXPECT_LE(out.largest_read, 512u);
}

TEST(GzipBodyReader, AHeaderThatCannotBeReadFailsTheOpen) {
  const std::string whole = gzip("hello", "name.txt");
  struct Case {
    std::string body;
    std::string error;
  };
  // An empty body fails with plain EOF. A body without the gzip magic gets invalid header. Five
  // bytes stop inside the fixed 10-byte header, and 14 bytes stop four bytes into the file name
  // that follows it.
  const Case cases[] = {
      {"", "EOF"},
      {"{\"plain\":\"json\"}", "gzip: invalid header"},
      {whole.substr(0, 5), "unexpected EOF"},
      {whole.substr(0, 14), "unexpected EOF"},  // inside the file name
  };
  for (const auto& c : cases) {
    auto out = inflate_text(c.body);
    EXPECT_FALSE(out.opened) << c.body;
    EXPECT_EQ(out.open_error, c.error) << c.body;
  }
}

TEST(GzipBodyReader, FaultsInTheStreamAreReadErrorsThatRepeat) {
  const std::string whole = gzip(std::string(5000, 'x') + "tail");
  std::string bad_checksum = whole;
  // The gzip trailer ends with a 4-byte CRC-32 and a 4-byte length, so size - 6 falls inside the
  // CRC, and the flip shows up as a data check failure.
  bad_checksum[bad_checksum.size() - 6] ^= 0x55;
  struct Case {
    std::string body;
    std::string error;
  };
  // Dropping 3 bytes truncates the length field. The trailing bytes after a complete member are
  // read as the start of another member and fail its header check.
  const Case cases[] = {
      {whole.substr(0, whole.size() - 3), "unexpected EOF"},
      {bad_checksum, "gzip: incorrect data check"},
      {whole + "junk!", "gzip: incorrect header check"},
  };
  for (const auto& c : cases) {
    // A step of 100 makes the 5000-byte text arrive over several source reads, so the fault is met
    // mid-stream after open has already succeeded.
    auto out = inflate_text(c.body, 100);
    EXPECT_TRUE(out.opened);
    EXPECT_EQ(out.read_error, c.error);
    EXPECT_EQ(out.repeated_error, c.error);
  }
}

TEST(GunzipStage, InflatesWhenTheFirstEncodingNamesGzip) {
  struct Case {
    std::vector<std::string> encodings;
    bool inflated;
  };
  // These rows cover a single gzip or x-gzip value, a comma list as one header value, a different
  // case, no header, and gzip as a second header after identity.
  const Case cases[] = {
      {{"gzip"}, true},  {{"x-gzip"}, true}, {{"deflate, gzip"}, true},
      {{"GZIP"}, false}, {{}, false},        {{"identity", "gzip"}, false},
  };
  const std::string wire = gzip("null");
  for (const auto& c : cases) {
    // Rows that are not inflated send plain "null", so the handler reads "null" in every row and
    // only the inflating rows depend on gzip.
    auto r = make_request("POST", "/tolvaran/clue/add", c.inflated ? wire : "null");
    for (const auto& e : c.encodings) r.headers.add("Content-Encoding", e);
    std::string read;
    GunzipStage stage([&](http::ResponseWriter& w, http::Request& in) -> http::Task<void> {
      auto got = co_await http::read_all(*in.body);
      read = got.ok() ? *got : got.error().text();
      w.write_header(200);
    });
    http::BufferedResponseWriter server;
    http::run_blocking(stage(server, r));
    EXPECT_EQ(read, "null") << ::testing::PrintToString(c.encodings);
    EXPECT_EQ(server.status(), 200);
    // The stage leaves the request's Content-Encoding values in place, whether or not it inflated.
    EXPECT_EQ(r.headers.values("Content-Encoding").size(), c.encodings.size());
  }
}

TEST(GunzipStage, UnreadableHeaderGetsBadRequestWithEmptyBody) {
  // A plain JSON body labelled gzip fails the header check before the wrapped handler is called.
  auto r = make_request("POST", "/tolvaran/clue/add", R"({"a":1})");
  r.headers.add("Content-Encoding", "gzip");
  bool called = false;
  GunzipStage stage([&](http::ResponseWriter&, http::Request&) -> http::Task<void> {
    called = true;
    co_return;
  });
  http::BufferedResponseWriter server;
  http::run_blocking(stage(server, r));
  EXPECT_FALSE(called);
  EXPECT_EQ(server.status(), 400);
  EXPECT_EQ(server.body(), "");
  EXPECT_TRUE(server.headers().empty());
}

}  // namespace
}  // namespace hosting::pipeline
