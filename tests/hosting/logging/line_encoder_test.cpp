/*
 * Checks the text builders behind each log line. append_json_string quotes and escapes one value.
 * append_json_line writes a JSON object with its keys in sorted order. append_plain_line writes
 * tab-separated fields, with the level optionally coloured.
 */
#include "hosting/logging/line_encoder.h"

#include <gtest/gtest.h>

namespace hosting::logging {
namespace {

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

TEST(LineEncoderTest, JsonStringEscaping) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", R"("plain text")"},
      {"a\"b\\c/", R"("a\"b\\c/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\""},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       R"("a\u2028b\u2029")"},
      {"\xFF", R"("\ufffd")"},
      {"x\xE4\xB8", R"("x\ufffd\ufffd")"},                    // a character cut short
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80z", R"("\ufffdz")"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(json_string(in), expected) << in;
}

TEST(LineEncoderTest, JsonLineHasSortedKeysAndNoSpaces) {
  // The fields are positional: duration, caller, trace, span, truncated, which is also the order
  // plain lines print them in.
  EntryFields all{"12.0ms", "pipeline/stage.cpp:7", "0af7651916cd43dd8448eb211c80319c",
                  "b7ad6b7169203331", true};
  std::string line;
  append_json_line(line, "2023-08-17T20:36:10.123+08:00", "info", "a b", all);
  EXPECT_EQ(line,
            R"({"@timestamp":"2023-08-17T20:36:10.123+08:00","caller":"pipeline/stage.cpp:7",)"
            R"("content":"a b","duration":"12.0ms","level":"info","span":"b7ad6b7169203331",)"
            R"("trace":"0af7651916cd43dd8448eb211c80319c","truncated":true})"
            "\n");

  line.clear();
  // Empty fields add no keys, and the newline in the content is escaped.
  append_json_line(line, "T", "fatal", "multi\nline", {});
  EXPECT_EQ(line, "{\"@timestamp\":\"T\",\"content\":\"multi\\nline\",\"level\":\"fatal\"}\n");
}

TEST(LineEncoderTest, PlainLineKeepsContentUnescapedAndFieldsInEntryOrder) {
  EntryFields all{"12.0ms", "pipeline/stage.cpp:7", "t1", "s1", true};
  std::string line;
  // Content is written raw, newline and angle brackets included, and the level is padded with a
  // space on each side.
  append_plain_line(line, "TS", "slow", "a<b>\nsecond line", all, false);
  EXPECT_EQ(line,
            "TS\t slow \ta<b>\nsecond line\tduration=12.0ms\tcaller=pipeline/stage.cpp:7"
            "\ttrace=t1\tspan=s1\ttruncated=true\n");

  line.clear();
  // The last argument colours the level with terminal escapes; empty fields leave nothing after
  // the content.
  append_plain_line(line, "TS", "error", "x", {}, true);
  EXPECT_EQ(line, "TS\t\x1b[31;1m error \x1b[0m\tx\n");
}

}  // namespace
}  // namespace hosting::logging
