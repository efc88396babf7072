/*
 * Tests MultipartParser directly by feeding bodies with the boundary XyZ in pieces of several
 * sizes, so that boundaries and line ends are split at many offsets, and then tests
 * read_multipart_form, which takes a request's Content-Type and body. The parser tests check part
 * counts, the exact fault text for broken bodies, and the memory limit on named values. The reader
 * tests check which Content-Types count as not multipart, that a boundary parameter is required,
 * that reading stops at the closing boundary, and that body read errors and parser faults are
 * passed through.
 */
#include "hosting/request_binding/multipart_parser.h"

#include <gtest/gtest.h>

#include "tests/hosting/request_binding/request_fixture.h"

namespace hosting::request_binding {
namespace {

using request_fixture::body_of;
using request_fixture::post;
using request_fixture::run;

// Feeds `body` in pieces of `step` bytes (0: whole) and then ends it.
Status parse(std::string_view body, std::size_t step, std::size_t* parts = nullptr,
             std::size_t limit = kMultipartMemoryLimit) {
  // finish must follow the last feed, because a body that stops early gets its fault there; for
  // example, an empty body can only fail once finish is called.
  MultipartParser parser("XyZ", limit);
  // A step larger than the body makes the loop feed it in one piece; for example, a 10-byte body
  // with step 0 gets step 11 and a single feed of all 10 bytes.
  if (step == 0) step = body.size() + 1;
  for (std::size_t at = 0; at < body.size(); at += step) {
    // The first failing feed ends the parse, so finish and the part count are skipped and the
    // caller's count keeps its old value.
    if (Status failed = parser.feed(body.substr(at, step))) return failed;
  }
  Status failed = parser.finish();
  // The part count is read even when finish fails, so a caller sees how many parts were completed.
  if (parts != nullptr) *parts = parser.parts();
  return failed;
}

// The second part's value holds lines that only begin like a boundary, --XyZx and --XyZ- before
// CRLF; the count of 2 shows they pass as value text.
const char* const kTwoParts =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"a\"\r\n"
    "\r\n"
    "one\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"f\"; filename=\"f.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "line\r\n--XyZx not a boundary\r\n--XyZ-\r\n\r\n"
    "--XyZ--\r\n";

TEST(MultipartParser, AcceptsWellFormedBodiesHoweverTheyAreSplit) {
  // The cases cover a preamble and an epilogue around the parts, bare LF line ends with a folded
  // header line, spaces and tabs after a boundary, parts with no headers and empty values, a body
  // that is only the closing boundary, and a 100000-dash value that never forms a boundary.
  struct Case {
    std::string body;
    std::size_t parts;
  } cases[] = {
      {kTwoParts, 2},
      {"preamble\r\n--XyZ-- not closing\r\n--XyZ\r\n\r\nv\r\n--XyZ--\r\nepilogue --XyZ", 1},
      {"--XyZ\n"
       "Content-Disposition: form-data;\n name=\"a\"\n\nv\n--XyZ \t\n\n\n--XyZ--",
       2},
      {"--XyZ\r\n\r\n--XyZ\r\n\r\n\r\n--XyZ--", 2},
      {"--XyZ--", 0},
      {"--XyZ\r\n\r\n" + std::string(100000, '-') + "\r\n--XyZ--\r\n", 1},
  };
  for (const auto& c : cases) {
    // Steps 1, 2 and 7 cut the boundaries and line ends at many offsets; 0 feeds each body whole;
    // 4096 splits only the 100000-byte case.
    for (std::size_t step : {0, 1, 2, 7, 4096}) {
      std::size_t parts = 0;
      Status got = parse(c.body, step, &parts);
      EXPECT_EQ(got, std::nullopt) << c.body << " step " << step << ": " << got->text();
      EXPECT_EQ(parts, c.parts) << c.body << " step " << step;
    }
  }
}

TEST(MultipartParser, RefusesBrokenBodiesWithTheirFault) {
  // The same fault text is expected for every step, whether the fault shows up during a feed or at
  // finish. The header cases show that a header line needs a colon after a valid name and that a
  // part's first header line cannot start with whitespace, as a folded line would. The size case
  // adds a name to kMaxMultipartHeaderBytes bytes of value, which pushes the headers past the
  // limit.
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {"", "multipart: body ends before the first boundary"},
      {"no boundary here\r\n", "multipart: body ends before the first boundary"},
      {"--XyZ\r\nContent-Type: text/plain\r\n",
       "multipart: body ends inside the headers of a part"},
      {"--XyZ\r\n\r\nvalue", "multipart: body ends before the closing boundary"},
      {"--XyZ\r\n\r\nvalue\r\n--XyZ", "multipart: body ends before the closing boundary"},
      {"--XyZ\r\nno colon\r\n\r\n\r\n--XyZ--", "multipart: malformed part header line"},
      {"--XyZ\r\nbad name: x\r\n\r\n\r\n--XyZ--", "multipart: malformed part header line"},
      {"--XyZ\r\n folded first\r\n\r\n\r\n--XyZ--", "multipart: malformed part header line"},
      {"--XyZ\r\n\r\nv\r\n--XyZ junk\r\n", "multipart: malformed boundary line"},
      {"--XyZ\r\n\r\nv\r\n--XyZ\n\r\n--XyZ--", "multipart: malformed boundary line"},
      {"--XyZ\r\nX-Big: " + std::string(kMaxMultipartHeaderBytes, 'h') + "\r\n\r\n",
       "multipart: part headers larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    // Step 5000 cuts only the oversized-header body, which is longer than 65536 bytes; every other
    // case is shorter and is fed whole.
    for (std::size_t step : {0, 1, 5000}) {
      Status got = parse(c.body, step);
      ASSERT_TRUE(got) << c.body.substr(0, 80) << " step " << step;
      EXPECT_EQ(got->text(), c.error) << c.body.substr(0, 80) << " step " << step;
    }
  }
}

// Builds a body with one part carrying the given Content-Disposition and size bytes of v, followed
// by the closing boundary.
std::string one_part(std::string_view disposition, std::size_t size) {
  return "--XyZ\r\nContent-Disposition: " + std::string(disposition) + "\r\n\r\n" +
         std::string(size, 'v') + "\r\n--XyZ--\r\n";
}

TEST(MultipartParser, OnlyNamedValuesCountAgainstTheMemoryLimit) {
  constexpr std::size_t kLimit = 64;
  // With a 64-byte limit, a named value of exactly 64 bytes passes and one of 65 fails, so a value
  // equal to the limit fits.
  EXPECT_EQ(parse(one_part("form-data; name=\"v\"", kLimit), 3, nullptr, kLimit), std::nullopt);
  Status over = parse(one_part("form-data; name=\"v\"", kLimit + 1), 3, nullptr, kLimit);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->text(), "multipart: form values exceed the memory limit of 64 bytes");
  // Values add up across parts.
  std::string two = "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\n" +
                    std::string(40, 'v') + "\r\n" + one_part("form-data; name=b", 40);
  // Two named values of 40 bytes each add up to 80, which is over 64 even though neither value
  // alone is.
  EXPECT_TRUE(parse(two, 0, nullptr, kLimit));
  // Files and unnamed parts are not held as values.
  for (const char* disposition :
       {"form-data; name=\"f\"; filename=\"a.bin\"", "form-data", "attachment; name=x"}) {
    // A file part, a part with no name and a non-form-data part each carry 640 bytes and still
    // pass, so none of them counts toward the limit.
    EXPECT_EQ(parse(one_part(disposition, 10 * kLimit), 0, nullptr, kLimit), std::nullopt)
        << disposition;
  }
}

TEST(ReadMultipartForm, OtherRequestsAreNotMultipart) {
  // A missing header, other media types, a form-data type whose boundary parameter is malformed,
  // and an unparseable type all give not_multipart, and none of the body is handed out.
  for (const char* type : {"", "application/json", "multipart/mixed; boundary=x",
                           "multipart/form-data; boundary", "text/"}) {
    // An empty type string means the request is posted with no Content-Type header at all.
    auto r = post("--x--", type[0] ? request_fixture::HeaderList{{"Content-Type", type}}
                                   : request_fixture::HeaderList{});
    auto got = run(read_multipart_form(r));
    ASSERT_TRUE(got) << type;
    EXPECT_EQ(*got, MultipartOutcome::not_multipart) << type;
    EXPECT_EQ(body_of(r).handed_out(), 0u) << type;
  }
}

// The binder starts the reader only when this quick check allows it, so it
// must never say no to a Content-Type the reader would parse.
TEST(ReadMultipartForm, QuickCheckNeverRefusesWhatTheReaderParses) {
  // Case and surrounding spaces or tabs do not matter. A form-data type with no boundary still
  // passes the quick check and fails later in the reader rather than being called not multipart.
  for (const char* type : {"multipart/form-data; boundary=XyZ", "Multipart/Form-Data; boundary=XyZ",
                           " \tMULTIPART/FORM-DATA ; boundary=XyZ",
                           "multipart/form-data;boundary=XyZ", "multipart/form-data"}) {
    auto r = post(kTwoParts, {{"Content-Type", type}});
    auto got = run(read_multipart_form(r));
    EXPECT_FALSE(got && *got == MultipartOutcome::not_multipart) << type;
    EXPECT_TRUE(may_be_multipart_form(type)) << type;
  }
  // Near misses, such as a longer or suffixed subtype or a cut-off one, are refused by the quick
  // check, and the reader returns not_multipart for each.
  for (const char* type : {"", " \t", "application/json", "multipart/mixed; boundary=XyZ",
                           "multipart/form-datax; boundary=XyZ",
                           "multipart/form-data+x; boundary=XyZ", "multipart/form", "text/"}) {
    auto r = post(kTwoParts, {{"Content-Type", type}});
    auto got = run(read_multipart_form(r));
    ASSERT_TRUE(got) << type;
    EXPECT_EQ(*got, MultipartOutcome::not_multipart) << type;
    EXPECT_FALSE(may_be_multipart_form(type)) << type;
  }
}

TEST(ReadMultipartForm, NeedsABoundary) {
  // Unlike a malformed parameter, these types are recognised as form-data, so a missing or empty
  // boundary is a failure and not not_multipart.
  struct Case {
    const char* type;
    const char* error;
  } cases[] = {
      {"multipart/form-data", "multipart: Content-Type has no boundary parameter"},
      {"multipart/form-data; boundary=\"\"", "multipart: the boundary parameter is empty"},
  };
  for (const auto& c : cases) {
    auto r = post("--x--", {{"Content-Type", c.type}});
    auto got = run(read_multipart_form(r));
    ASSERT_FALSE(got) << c.type;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(ReadMultipartForm, ReadsUpToTheClosingBoundaryOnly) {
  std::string form = kTwoParts;
  // The 100000-byte epilogue follows the closing boundary; handed_out staying below the full size
  // shows that reading stopped before taking all of it.
  std::string epilogue(100000, 'e');
  auto r = post(form + epilogue, {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
  auto got = run(read_multipart_form(r));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, MultipartOutcome::parsed);
  EXPECT_LT(body_of(r).handed_out(), form.size() + epilogue.size());
}

TEST(ReadMultipartForm, PassesBodyReadErrorsAndParserFaults) {
  auto r = post("", {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
  // The body yields one piece and then fails with unexpected EOF, and that read error is returned
  // unchanged; below, a body that simply ends inside the headers gives the parser's own fault
  // instead.
  r.body = std::make_shared<request_fixture::ScriptedBody>(std::vector<std::string>{"--XyZ\r\n"},
                                                           "unexpected EOF");
  auto read_failed = run(read_multipart_form(r));
  ASSERT_FALSE(read_failed);
  EXPECT_EQ(read_failed.error().text(), "unexpected EOF");

  auto broken = post("--XyZ\r\n", {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
  auto parse_failed = run(read_multipart_form(broken));
  ASSERT_FALSE(parse_failed);
  EXPECT_EQ(parse_failed.error().text(), "multipart: body ends inside the headers of a part");
}

}  // namespace
}  // namespace hosting::request_binding
