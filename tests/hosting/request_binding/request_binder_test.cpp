/*
 * Exercises bind_request, which fills a record from a request's path variables, query or form
 * values, headers and JSON body. Sample reads from all of these sources and JsonOnly reads only
 * from the body. The tests check the order in which sources are tried and that the first failure
 * stops the rest, when the body is read at all, the error texts for bad JSON, form and multipart
 * bodies, and the echo of the text read so far in decoding failures. They also cover the body size
 * limit, cancellation mid-body, and the echo being cut while the process reply budget is spent.
 */
#include "hosting/request_binding/request_binder.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <limits>
#include <optional>

#include "hosting/http/reply_budget.h"
#include "hosting/request_binding/multipart_parser.h"
#include "tests/hosting/request_binding/request_fixture.h"

namespace binder_test {

using namespace hosting::binding;
using namespace hosting::request_binding;
using request_fixture::body_of;
using request_fixture::HeaderList;
using request_fixture::post;
using request_fixture::Request;
using request_fixture::run;
using request_fixture::Task;

// Two identity-like headers, then two JSON fields; a path variable and a
// form value that the service's own records do not have.
struct Sample {
  // Tagged optional, so a request without an id path variable leaves it empty instead of failing.
  std::string Path;
  std::string Form;
  // The default of 10000 applies only when no appId header is sent; the APPID header in the first
  // test shows that names match whatever their case.
  std::string App;
  // Required and converted from header text to an integer, so a request without base_user_id fails
  // with field not set.
  std::int64_t User = 0;
  std::string Name;
  std::int64_t Count = 0;
};

const RecordInfo& describe(const Sample*) {
  static const RecordInfo info{"Sample",
                               {
                                   field<&Sample::Path>("Path", {{"path", "id,optional"}}),
                                   field<&Sample::Form>("Form", {{"form", "q,optional"}}),
                                   field<&Sample::App>("App", {{"header", "appId,default=10000"}}),
                                   field<&Sample::User>("User", {{"header", "base_user_id"}}),
                                   field<&Sample::Name>("Name", {{"json", "name"}}),
                                   field<&Sample::Count>("Count", {{"json", "count"}}),
                               }};
  return info;
}

// The same JSON fields without any form field: forms are only checked.
struct JsonOnly {
  std::string Name;
  std::int64_t Count = 0;
};

const RecordInfo& describe(const JsonOnly*) {
  static const RecordInfo info{"JsonOnly",
                               {
                                   field<&JsonOnly::Name>("Name", {{"json", "name"}}),
                                   field<&JsonOnly::Count>("Count", {{"json", "count"}}),
                               }};
  return info;
}

// The headers most tests post with: the required user id and a plain JSON Content-Type.
const HeaderList kJson = {{"base_user_id", "7"}, {"Content-Type", "application/json"}};
const char* const kBody = R"({"name":"n","count":3})";

// The error text of binding, or "" when it binds.
template <class R = Sample>
std::string bind_text(Request& r, R* out = nullptr) {
  // The record is copied out even when binding fails, so callers can see what was filled before
  // the failure.
  R record;
  // run drives the binding task to its end; nullopt means the request bound.
  hosting::Status failed = run(bind_request(r, record));
  if (out != nullptr) *out = record;
  return failed ? failed->text() : "";
}

TEST(BindRequest, FillsEverySourceInOrder) {
  auto r = post(kBody, {{"APPID", "app"},
                        {"Base_User_Id", "7"},
                        {"Content-Type", "application/json; charset=utf-8"}});
  r.path_vars = {{"id", "p1"}};
  // q is given twice and its first value, the empty one, is the one taken; x has no field and is
  // ignored.
  r.raw_query = "q=&q=late&x=1";
  Sample s;
  ASSERT_EQ(bind_text(r, &s), "");
  EXPECT_EQ(s.Path, "p1");
  EXPECT_EQ(s.Form, "") << "the first value of q is empty";
  EXPECT_EQ(s.App, "app");
  EXPECT_EQ(s.User, 7);
  EXPECT_EQ(s.Name, "n");
  EXPECT_EQ(s.Count, 3);
}

TEST(BindRequest, TheFirstFailingSourceEndsBinding) {
  // A bad query fails before headers are looked at, missing headers before
  // the body is read.
  auto bad_query = post("{", {{"Content-Type", "application/json"}});
  bad_query.raw_query = "a=%zz";
  EXPECT_EQ(bind_text(bad_query), "malformed query: invalid URL escape \"%zz\"");

  auto no_user = post("{", {{"Content-Type", "application/json"}});
  EXPECT_EQ(bind_text(no_user), "field \"base_user_id\" is not set");
  // No body bytes are handed out once a required header is already missing.
  EXPECT_EQ(body_of(no_user).handed_out(), 0u);
}

TEST(BindRequest, HeadersSentTwiceAreLists) {
  for (int filler : {0, 100}) {  // few headers, and many
    HeaderList headers = {{"base_user_id", "7"}, {"Content-Type", "application/json"}};
    for (int i = 0; i < filler; ++i) headers.emplace_back("X-Filler-" + std::to_string(i), "f");
    auto once = post(kBody, headers);
    Sample s;
    EXPECT_EQ(bind_text(once, &s), "") << filler;
    EXPECT_EQ(s.User, 7);

    // Two header names that are equal once case is ignored make a list, and a text field refuses
    // that list with the message checked below.
    headers.emplace_back("appid", "a");
    headers.emplace_back("AppId", "b");
    auto twice = post(kBody, headers);
    EXPECT_EQ(bind_text(twice), "the value in map is not string, but slice") << filler;
  }
}

TEST(BindRequest, ReadsTheBodyOnlyForDeclaredJson) {
  // The body is read only with a positive Content-Length and a first Content-Type whose media type
  // is exactly the lowercase application/json, with or without parameters. A missing length (the
  // chunked case) or a zero length leaves the body unread.
  struct Case {
    const char* name;
    std::optional<std::uint64_t> length;
    std::vector<const char*> content_types;
    bool read;
  } cases[] = {
      {"json", 1, {"application/json"}, true},
      {"json with charset", 1, {"application/json; charset=utf-8"}, true},
      {"no length", 0, {"application/json"}, false},
      {"chunked", std::nullopt, {"application/json"}, false},
      {"other case", 1, {"Application/JSON"}, false},
      {"plain text", 1, {"text/plain"}, false},
      {"only the first value counts", 1, {"text/plain", "application/json"}, false},
      {"no content type", 1, {}, false},
  };
  for (const auto& c : cases) {
    HeaderList headers = {{"base_user_id", "7"}};
    for (const char* type : c.content_types) headers.emplace_back("Content-Type", type);
    auto r = post(kBody, headers);
    // nullopt leaves the request with no declared length.
    r.content_length = c.length;
    Sample s;
    // When the body is not read, the required name is missing, and that is the failure seen.
    EXPECT_EQ(bind_text(r, &s), c.read ? "" : "field \"name\" is not set") << c.name;
    EXPECT_EQ(body_of(r).handed_out() > 0, c.read) << c.name;
  }
}

TEST(BindRequest, JsonBodyOutcomes) {
  // JSON keys must match the tag exactly, so Name does not set name. A number in exponent form is
  // not integer syntax, and 20 digits exceed the int64 range.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"{}", "field \"name\" is not set"},
      {R"({"Name":"n","count":3})", "field \"name\" is not set"},
      {R"({"name":"n","count":1e400})", "parsing \"1e400\": invalid syntax"},
      {R"({"name":"n","count":99999999999999999999})",
       "parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto r = post(c.body, kJson);
    EXPECT_EQ(bind_text(r), c.error) << c.body;
  }
}

TEST(BindRequest, UndecodableBodiesShowTheTextRead) {
  for (std::string body : {std::string("{"), std::string(R"({"name":"a)") + "\xff\xfe" + "\"}",
                           std::string(100000, '['), std::string("  ")}) {
    auto r = post(body, kJson);
    std::string got = bind_text(r);
    // The failure reads string: `<text read>`, error: `<message>`, and the text read is exactly
    // the bytes handed out so far, for an unclosed object, invalid UTF-8 bytes, deep nesting and a
    // body of only whitespace.
    std::string prefix = "string: `" + body.substr(0, body_of(r).handed_out()) + "`, error: `";
    ASSERT_TRUE(got.starts_with(prefix)) << got.substr(0, 100);
    EXPECT_GT(got.size(), prefix.size() + 1) << "the decoder's message is missing";
    EXPECT_TRUE(got.ends_with("`"));
  }
}

TEST(BindRequest, AFailureShowsOnlyTheBlocksReadUpToIt) {
  // The body arrives in pieces; decoding fails in the second one.
  auto split = post("", kJson);
  split.content_length = 100;
  // The second piece holds the bad token x, so the echo covers the first two pieces: 12 plus 25
  // bytes, 37 in all.
  split.body = std::make_shared<request_fixture::ScriptedBody>(
      std::vector<std::string>{R"({"name":"n",)", R"("count":x, "more": "text")", R"(})"});
  EXPECT_EQ(bind_text(split),
            "string: `{\"name\":\"n\",\"count\":x, \"more\": \"text\"`, error: `syntax error`");
  EXPECT_EQ(body_of(split).handed_out(), 37u) << "nothing is read past the failing block";

  // Long bodies that fail early are read no further than one block.
  const std::size_t mib = 1024 * 1024;
  // Each 1 MiB body fails almost at once, on a NUL byte, on a letter where a value should start,
  // or on nesting, and at most 64 KiB is taken before the failure.
  for (std::string body :
       {std::string(mib, '\0'), "x" + std::string(mib, ' '), std::string(mib, '[')}) {
    auto r = post(body, kJson);
    std::string got = bind_text(r);
    EXPECT_LE(body_of(r).handed_out(), 64u * 1024) << got.substr(0, 20);
    // The 9 is the length of string: ` and the 2 is the closing backtick and comma that follow the
    // echoed text.
    EXPECT_EQ(got.substr(0, 9 + body_of(r).handed_out() + 2),
              "string: `" + body.substr(0, body_of(r).handed_out()) + "`,");
  }
}

TEST(BindRequest, ReadErrorsAreDecodingFailuresOfTheTextRead) {
  auto r = post("", kJson);
  r.content_length = 100;
  // One piece arrives and then the read fails; the read error fills the error part of the echo,
  // after the text read so far.
  r.body = std::make_shared<request_fixture::ScriptedBody>(std::vector<std::string>{R"({"na)"},
                                                           "connection reset by peer");
  EXPECT_EQ(bind_text(r), "string: `{\"na`, error: `connection reset by peer`");
}

// Cancelled while its body is decoded (deadline passed, client gone), a
// request stops reading it.
TEST(BindRequest, ACancelledRequestStopsReadingItsBody) {
  // A million-element array under a key no field reads keeps decoding going far past 64 KiB, which
  // leaves time for the cancel to land.
  std::string body = R"({"name":"n","skip":[)";
  for (int i = 0; i < 1'000'000; ++i) body += "1,";
  body.back() = ']';
  body += "}";
  auto r = post(body, kJson);
  Sample record;
  hosting::Status failed;
  const std::function<void(std::exception_ptr)> no_callback;
  // The spawned task yields until 64 KiB is handed out and then cancels the request context, while
  // binding runs in the same blocking run so that the two interleave.
  hosting::http::run_blocking([&]() -> Task<void> {
    co_await hosting::http::spawn(
        [&]() -> Task<void> {
          while (body_of(r).handed_out() < 64 * 1024) co_await hosting::http::yield();
          r.context.cancellation().cancel();
        }(),
        no_callback);
    failed = co_await bind_request(r, record);
  }());
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text(), "context canceled");
  // Less than half of the body having been read shows that reading stopped soon after the cancel.
  EXPECT_LT(body_of(r).handed_out(), body.size() / 2);
}

// The limit is written out rather than taken from the binder, so a wrong
// constant there fails here.
TEST(BindRequest, JsonBodyIsReadNoFurtherThanItsLimit) {
  constexpr std::size_t kLimit = 8'388'608;  // 8 MiB
  std::string padding(kLimit, ' ');
  // The object ends well inside the first kLimit bytes, and the body is read exactly up to the
  // limit, leaving the rest of the padding unread.
  auto fits = post(std::string(kBody) + padding, kJson);
  EXPECT_EQ(bind_text(fits), "");
  EXPECT_EQ(body_of(fits).handed_out(), kLimit);

  // A string that runs past the limit is cut at kLimit bytes, fails to decode, and echoes exactly
  // those bytes.
  std::string cut = R"({"name":")" + std::string(kLimit, 'x') + R"("})";
  auto too_long = post(cut, kJson);
  std::string got = bind_text(too_long);
  EXPECT_EQ(body_of(too_long).handed_out(), kLimit);
  std::string prefix = "string: `" + cut.substr(0, kLimit) + "`, error: `";
  EXPECT_TRUE(got.starts_with(prefix)) << got.substr(0, 40);
}

// Replies waiting on slow readers have spent the process's reply budget:
// the echo of a failing body is made only as far as a reply could hold it
// now, its start exact; with the budget back, it is whole again.
TEST(BindRequest, TheEchoOfAFailureIsCutWhileTheReplyBudgetIsSpent) {
  // A 1 MiB string that is never closed fails to decode, so with the budget free its whole text is
  // echoed.
  const std::string body = R"({"name":")" + std::string(1 << 20, 'x');
  auto first = post(body, kJson);
  const std::string whole = bind_text(first);
  ASSERT_TRUE(whole.starts_with("string: `" + body + "`, error: `")) << whole.substr(0, 40);

  // Taking the largest possible amount leaves the process budget spent until the holder is
  // destroyed by reset below.
  auto spent = std::make_optional(
      hosting::http::ReplyBudget::process().take(std::numeric_limits<std::size_t>::max()));
  auto cut_request = post(body, kJson);
  const std::string cut = bind_text(cut_request);
  // While the budget is spent, the failure text is cut to exactly ReplyBudget::kFree bytes and is
  // still a prefix of the whole text.
  EXPECT_EQ(cut.size(), hosting::http::ReplyBudget::kFree);
  EXPECT_TRUE(whole.starts_with(cut)) << cut.substr(0, 40);

  spent.reset();
  auto again = post(body, kJson);
  // After reset, the echo matches the first one in full, which shows the budget was given back.
  EXPECT_EQ(bind_text(again), whole);
}

TEST(BindRequest, FormBodiesAreConsumedAndBindNothingFromMultipart) {
  // A url-encoded body fills Form from q, while a multipart part named q fills nothing; in both
  // the JSON name stays unset, since neither body is JSON. Broken form bodies and an unparseable
  // Content-Type fail with their own messages.
  const std::string multipart =
      "--b\r\nContent-Disposition: form-data; name=\"q\"\r\n\r\nfrom-part\r\n--b--\r\n";
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;
    std::string form;
    std::string error;
  } cases[] = {
      {"url-encoded", "q=body&name=x", "application/x-www-form-urlencoded", "body",
       "field \"name\" is not set"},
      {"multipart", multipart, "multipart/form-data; boundary=b", "", "field \"name\" is not set"},
      {"broken url-encoded", "q=%", "application/x-www-form-urlencoded", "",
       "malformed form body: invalid URL escape \"%\""},
      {"broken multipart", "--b\r\n", "multipart/form-data; boundary=b", "",
       "multipart: body ends inside the headers of a part"},
      {"malformed type", "{}", "application/json; =", "",
       "malformed Content-Type \"application/json; =\": malformed parameter"},
  };
  for (const auto& c : cases) {
    auto r = post(c.body, {{"base_user_id", "7"}, {"Content-Type", c.content_type}});
    Sample s;
    EXPECT_EQ(bind_text(r, &s), c.error) << c.name;
    EXPECT_EQ(s.Form, c.form) << c.name;
  }
}

TEST(BindRequest, RecordsWithoutFormFieldsStillHaveTheirFormChecked) {
  auto good = post("a=1&a=2", {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(bind_text<JsonOnly>(good), "field \"name\" is not set");
  // drained shows that the whole form body was read and checked even though no field takes a form
  // value.
  EXPECT_TRUE(body_of(good).drained());

  auto bad = post("a=%zz", {{"Content-Type", "application/x-www-form-urlencoded"}});
  // A bad escape fails the binding although JsonOnly has no form field.
  EXPECT_EQ(bind_text<JsonOnly>(bad), "malformed form body: invalid URL escape \"%zz\"");
}

}  // namespace binder_test
