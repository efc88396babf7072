/*
 * Checks the route table: eight POST routes in a fixed order, each with a handler. kValidBodies
 * and first_field_errors are indexed in that same order, so a route added or moved needs its body
 * and its error at the same index. One test shows that a bound request gets 200 with the body
 * "null" and one JSON Content-Type header. Another shows that a request without the user header is
 * refused before any body byte is taken. A third shows that a body which is absent, not JSON or
 * unlisted fails on each route's first field.
 */
#include "api/internal/handler/routes.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/api/handler/handler_fixture.h"

namespace {

using namespace handler_fixture;

// A body that binds, per route in table order.
const char* const kValidBodies[] = {
    R"({"cluesSource":"s","clueName":"n","summary":"m","followUpTime":1,"types":2,"user":["a"]})",
    R"({"chanceName":"c","owner":"o","summary":"s","chanceClassify":"k","expectedOrderTime":5,)"
    R"("customName":"x","businessType":"b","remarks":"r","nextfollowUpTime":6,"types":1,"user":[]})",
    R"({"infoIdArr":["1"],"isEmploy":true,"sourceType":1,"employType":2})",
    R"({"companyId":["c"],"IsEmploy":false,"sourceType":1,"employType":2})",
    R"({"emplouIdArr":["e"],"positionIdArr":["p"]})",
    R"({"employIdArr":["e"],"isEmploy":true})",
    R"({"employType":1,"id":"x"})",
    R"({"customType":"t","summary":"s","customAllName":"a","customAbbreviation":"b",)"
    R"("customLevel":"l","customIndustry":"i","customDetailIndustry":"d","province":"p",)"
    R"("city":"c","district":"d","address":"a","companyPhone":"1","nextfollowUpTime":3,)"
    R"("types":"t","user":["u"]})",
};

TEST(RouteTable, EightPostRoutesInTableOrder) {
  const char* const paths[] = {
      "/tolvaran/clue/add",
      "/tolvaran/saleChance/add",
      "/tolvaran/infoEmploy/operate",
      "/tolvaran/companyEmploy/operate",
      "/tolvaran/information/transfer",
      "/tolvaran/ignore/operate",
      "/tolvaran/infoEmploy/info",
      "/tolvaran/custom/add",
  };
  // Asserting the count first stops the loop from reading past the end of paths when the table
  // grows or shrinks.
  ASSERT_EQ(routes().size(), std::size(paths));
  for (std::size_t i = 0; i < routes().size(); ++i) {
    EXPECT_EQ(routes()[i].method, "POST");
    EXPECT_EQ(routes()[i].path, paths[i]);
    EXPECT_TRUE(routes()[i].handler);
  }
}

TEST(RouteTable, EveryRouteAnswersABoundRequestWithNull) {
  for (std::size_t i = 0; i < routes().size(); ++i) {
    // Serving each route twice catches state a handler keeps from one request and lets change the
    // next one's reply.
    for (int round = 0; round < 2; ++round) {  // nothing is left behind for the next request
      Reply got =
          serve(routes()[i], json_request(kValidBodies[i], {{"appId", "a"}, {"entId", "3"}}));
      EXPECT_EQ(got.status, 200) << routes()[i].path << ": " << got.body;
      EXPECT_EQ(got.body, "null") << routes()[i].path;
      EXPECT_EQ(got.headers.get("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(got.headers.size(), 1u);
    }
  }
}

TEST(RouteTable, EveryRouteRefusesAMissingUserHeaderBeforeReadingTheBody) {
  for (std::size_t i = 0; i < routes().size(); ++i) {
    auto r = post(kValidBodies[i], {{"Content-Type", "application/json"}});
    // The cast relies on post building its body as a ScriptedBody, whose handed_out count shows
    // how much the handler read.
    auto body = std::static_pointer_cast<request_fixture::ScriptedBody>(r.body);
    Reply got = serve(routes()[i], std::move(r));
    expect_error_reply(got, "field \"base_user_id\" is not set");
    // A count of zero proves the header check runs before the handler pulls any of the body.
    EXPECT_EQ(body->handed_out(), 0u) << routes()[i].path;
  }
}

TEST(RouteTable, WithoutAUsableBodyTheFirstJsonFieldFails) {
  // For the array-first routes the error is a type mismatch, not an absent field, so the text
  // differs by route.
  const char* const first_field_errors[] = {
      "field \"cluesSource\" is not set",        "field \"chanceName\" is not set",
      "type mismatch for field \"infoIdArr\"",   "type mismatch for field \"companyId\"",
      "type mismatch for field \"emplouIdArr\"", "type mismatch for field \"employIdArr\"",
      "field \"employType\" is not set",         "field \"customType\" is not set",
  };
  const HeaderList user = {{"base_user_id", "1"}};
  struct Case {
    const char* name;
    std::function<request_fixture::Request()> make;
  } cases[] = {
      {"no body", [&] { return post("", user); }},
      {"empty JSON body", [] { return json_request(""); }},
      {"empty object", [] { return json_request("{}"); }},
      {"chunked",
       [] {
         auto r = json_request(R"({"x":1})");
         // Dropping the declared length leaves a body that this case still expects to fail on the
         // first field, like an empty one.
         r.content_length = std::nullopt;
         return r;
       }},
      {"text/plain",
       [] {
         return post("{}", {{"base_user_id", "1"}, {"Content-Type", "text/plain"}});
       }},
      {"url-encoded",
       [] {
         return post("cluesSource=x", {{"base_user_id", "1"},
                                       {"Content-Type", "application/x-www-form-urlencoded"}});
       }},
      {"multipart",
       [] {
         return post(
             "--b\r\nContent-Disposition: form-data; name=\"cluesSource\"\r\n\r\nx\r\n--b--\r\n",
             {{"base_user_id", "1"}, {"Content-Type", "multipart/form-data; boundary=b"}});
       }},
      {"query",
       [&] {
         auto r = post("", user);
         // Values in the query string do not fill body fields: the first field still fails.
         r.raw_query = "cluesSource=x&infoIdArr=1";
         return r;
       }},
  };
  // Every case runs against every route, and the trace names both when one fails.
  for (std::size_t i = 0; i < routes().size(); ++i) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(routes()[i].path) + ", " + c.name);
      expect_error_reply(serve(routes()[i], c.make()), first_field_errors[i]);
    }
  }
}

}  // namespace
