// The binding rules as the service's own records meet them: identity
// headers, typed JSON values and the odd keys clients rely on.
#include <gtest/gtest.h>

#include <map>

#include "api/internal/types/types.h"
#include "hosting/request_binding/request_binder.h"
#include "tests/api/handler/handler_fixture.h"

namespace {

using namespace handler_fixture;
using tolvaran::types::ClueAddReq;

// A ClueAddReq body: each key with its valid value unless `changes` gives
// another raw JSON value for it, or an empty text to leave the key out.
std::string clue_body(const std::map<std::string, std::string>& changes = {}) {
  // The six keys, each with a valid raw JSON value. This order is the order they appear in the
  // body.
  const std::pair<const char*, const char*> fields[] = {
      {"cluesSource", R"("s")"}, {"clueName", R"("n")"}, {"summary", R"("m")"},
      {"followUpTime", "1"},     {"types", "2"},         {"user", R"(["a"])"},
  };
  std::string out;
  for (const auto& [key, valid] : fields) {
    auto change = changes.find(key);
    std::string value = change == changes.end() ? valid : change->second;
    // An empty change drops the key: clue_body({{"user", ""}}) gives a body with no "user".
    if (value.empty()) continue;
    out += (out.empty() ? "{" : ",") + std::string("\"") + key + "\":" + value;
  }
  // Keys not among fields are appended at the end in the map's sorted order. For example,
  // {{"extra", "{}"}} ends the body with ,"user":["a"],"extra":{}}.
  for (const auto& [key, value] : changes) {
    if (std::none_of(std::begin(fields), std::end(fields),
                     [&](const auto& f) { return key == f.first; })) {
      out += ",\"" + key + "\":" + value;
    }
  }
  return out + "}";
}

// Route 0 is the one that binds ClueAddReq.
const hosting::server::Route& clue_route() { return routes()[0]; }

template <class R>
R bound(request_fixture::Request r) {
  R record;
  hosting::Status failed = request_fixture::run(hosting::request_binding::bind_request(r, record));
  EXPECT_EQ(failed, std::nullopt) << failed->text();
  return record;
}

// Identity headers must parse as integers, and the empty text is refused too. Two headers whose
// names differ only in case become a list ("slice"). base-user-id is a different name, so
// base_user_id counts as missing.
TEST(IdentityHeaders, RefusedValues) {
  struct Case {
    HeaderList headers;
    const char* error;
  } cases[] = {
      {{{"base_user_id", "abc"}}, "the value \"abc\" cannot parsed as int"},
      {{{"base_user_id", "1"}, {"positionId", "x"}}, "the value \"x\" cannot parsed as int"},
      {{{"base_user_id", "1"}, {"entUserId", ""}}, "the value \"\" cannot parsed as int"},
      {{{"base_user_id", "1"}, {"entId", "1.5"}}, "the value \"1.5\" cannot parsed as int"},
      {{{"base_user_id", "1"}, {"appId", "a"}, {"APPID", "a"}},
       "the value in map is not string, but slice"},
      {{{"base_user_id", "1"}, {"Base_User_Id", "1"}}, "the value in map is not string, but slice"},
      {{{"base-user-id", "1"}}, "field \"base_user_id\" is not set"},
  };
  for (const auto& c : cases) {
    HeaderList headers = c.headers;
    // Content-Type is added after the case's headers; none of the cases sets it.
    headers.emplace_back("Content-Type", "application/json");
    expect_error_reply(serve(clue_route(), post(clue_body(), headers)), c.error);
  }
}

// Header names match in any case (appid, POSITIONID). A present but empty appid stays empty
// instead of taking "10000", and a negative id is accepted.
TEST(IdentityHeaders, DefaultsAndOptionalFields) {
  auto plain = bound<ClueAddReq>(json_request(clue_body()));
  EXPECT_EQ(plain.AppId, "10000");
  EXPECT_EQ(plain.BaseUserId, 1);
  EXPECT_EQ(plain.PositionId, 0);
  EXPECT_EQ(plain.EntUserId, 0);
  EXPECT_EQ(plain.EntId, 0);

  auto given = bound<ClueAddReq>(json_request(
      clue_body(), {{"appid", ""}, {"POSITIONID", "-4"}, {"entUserId", "5"}, {"EntId", "6"}}));
  EXPECT_EQ(given.AppId, "");
  EXPECT_EQ(given.PositionId, -4);
  EXPECT_EQ(given.EntUserId, 5);
  EXPECT_EQ(given.EntId, 6);
}

// Each case changes one key away from a valid body. In the last case, CluesSource does not stand
// in for cluesSource: JSON keys match exactly, unlike header names.
TEST(JsonFields, TypedValuesOfClueAdd) {
  struct Case {
    std::map<std::string, std::string> changes;
    const char* error;
  } cases[] = {
      {{{"followUpTime", R"("12")"}}, "type mismatch for field \"followUpTime\""},
      {{{"cluesSource", "5"}},
       "type mismatch for field \"cluesSource\", expect \"string\", actual \"string\""},
      {{{"followUpTime", "1.5"}}, "parsing \"1.5\": invalid syntax"},
      {{{"cluesSource", "null"}}, "field \"cluesSource\" mustn't be nil"},
      {{{"types", R"("2")"}}, "type mismatch for field \"types\""},
      {{{"user", "[true]"}}, "type mismatch"},
      {{{"user", "[{}]"}}, "type mismatch"},
      {{{"user", ""}}, "type mismatch for field \"user\""},
      {{{"cluesSource", ""}, {"CluesSource", R"("s")"}}, "field \"cluesSource\" is not set"},
  };
  for (const auto& c : cases) {
    std::string body = clue_body(c.changes);
    SCOPED_TRACE(body);
    expect_error_reply(serve(clue_route(), json_request(body)), c.error);
  }
}

// Scalars in a text list become text, with numbers in their written form (1.50 stays "1.50") and
// null becoming "". A JSON string that holds an array is parsed. The unknown "extra" key is
// ignored.
TEST(JsonFields, ListsOfTexts) {
  struct Case {
    const char* user;
    std::vector<std::string> want;
  } cases[] = {
      {R"(["a", 1, 1.50, null])", {"a", "1", "1.50", ""}},
      {R"("[\"a\",\"b\"]")", {"a", "b"}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    auto req = bound<ClueAddReq>(json_request(clue_body({{"user", c.user}, {"extra", "{}"}})));
    EXPECT_EQ(req.User, hosting::TextList(c.want)) << c.user;
  }
}

TEST(JsonFields, OddKeysClientsRelyOn) {
  const char* sale =
      R"({"chanceName":"c","owner":"o","summary":"s","chanceClassify":"k",)"
      R"("expectedOrderTime":5,"expectedMoney":9,"customName":"x",)"
      R"("businessType":"b","remarks":"r","nextfollowUpTime":6,"types":1,"user":[]})";
  auto chance = bound<tolvaran::types::SaleChanceReq>(json_request(sale));
  EXPECT_EQ(chance.ExpectedOrderTime, 5);
  EXPECT_EQ(chance.ExpectedMoney, 5);

  struct Case {
    std::size_t route;
    const char* body;
    const char* error;
  } cases[] = {
      {1, R"({"chanceName":"c","owner":"o","summary":"s","chanceClassify":"k","expectedMoney":9})",
       "field \"expectedOrderTime\" is not set"},
      {3, R"({"companyId":["c"],"isEmploy":true,"sourceType":1,"employType":2})",
       "field \"IsEmploy\" is not set"},
      {4, R"({"employIdArr":["e"],"positionIdArr":["p"]})",
       "type mismatch for field \"emplouIdArr\""},
      {7,
       R"({"customType":"t","summary":"s","customAllName":"a","customAbbreviation":"b",)"
       R"("customLevel":"l","customIndustry":"i","customDetailIndustry":"d","province":"p",)"
       R"("city":"c","district":"d","address":"a","companyPhone":"1","nextfollowUpTime":3,)"
       R"("types":5,"user":["u"]})",
       "type mismatch for field \"types\", expect \"string\", actual \"string\""},
  };
  for (const auto& c : cases) {
    // Cases address routes by index into the table. SCOPED_TRACE shows each route's path in
    // failures.
    SCOPED_TRACE(routes()[c.route].path);
    expect_error_reply(serve(routes()[c.route], json_request(c.body)), c.error);
  }
}

// The body must be an object: an array gives a type mismatch, and a scalar or null gives
// "unsupported type". Whatever follows the first complete object is ignored, so a second object or
// junk still gets 200.
TEST(JsonFields, BodyShapes) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"[" + clue_body() + "]", "type mismatch"},
      {"null", "unsupported type on setting field value"},
      {"\"x\"", "unsupported type on setting field value"},
      {"1", "unsupported type on setting field value"},
      {"false", "unsupported type on setting field value"},
      {clue_body() + "\n{not json", ""},
      {clue_body() + clue_body(), ""},
  };
  for (const auto& c : cases) {
    Reply got = serve(clue_route(), json_request(c.body));
    if (c.error.empty()) {
      EXPECT_EQ(got.status, 200) << c.body << ": " << got.body;
    } else {
      expect_error_reply(got, c.error);
    }
  }
  // Only the start of the parser's text is pinned for an unclosed object.
  Reply open = serve(clue_route(), json_request("{"));
  EXPECT_EQ(open.status, 400);
  EXPECT_TRUE(open.body.starts_with("string: `{`, error: `")) << open.body;
}

}  // namespace
