#include "hosting/configload/toml_to_json.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "hosting/binding/json_reader.h"
#include "hosting/configload/json_text_writer.h"

namespace hosting::configload {
namespace {

// The TOML reader recurses once per level of table nesting and has no limit
// of its own for dotted keys: a header such as [a.a.a...] with tens of
// thousands of parts overflows the stack. This scan bounds the nesting
// before the reader sees the text. It follows just enough of the syntax to
// tell keys from values (strings, comments, headers, inline tables) and
// errs on the side of counting too much; syntax errors are left to the
// reader.
class NestingScan {
 public:
  explicit NestingScan(std::string_view text) : s_(text) {}

  // The deepest nesting found, counted generously.
  std::size_t run() {
    bool at_line_start = true;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '#') {
        skip_to_line_end();
        continue;
      }
      if (c == '"' || c == '\'') {
        skip_string(c);
        continue;
      }
      if (c == '\n') {
        ++i_;
        if (stack_.empty()) start_statement();
        at_line_start = true;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
        continue;
      }
      if (key_context_) {
        key_char(c, at_line_start);
      } else {
        value_char(c);
      }
      at_line_start = false;
      ++i_;
    }
    return deepest_;
  }

 private:
  void start_statement() {
    key_context_ = true;
    key_parts_ = 1;
    base_ = header_parts_;
  }

  void key_char(char c, bool at_line_start) {
    if (in_header_) {
      if (c == '.') note(++header_parts_);
      if (c == ']') {
        in_header_ = false;
        base_ = header_parts_;
      }
      return;
    }
    if (c == '[' && at_line_start && stack_.empty()) {
      in_header_ = true;
      header_parts_ = 1;
      // "[[" opens an array of tables: one more level.
      if (i_ + 1 < s_.size() && s_[i_ + 1] == '[') ++i_, ++header_parts_;
      note(header_parts_);
      return;
    }
    if (c == '.') note(base_ + ++key_parts_);
    if (c == '=') {
      key_context_ = false;
      value_depth_ = base_ + key_parts_;
      note(value_depth_);
    }
    if (c == '}' && !stack_.empty()) close();
  }

  void value_char(char c) {
    if (c == '[' || c == '{') {
      stack_.push_back(Open{c, base_, value_depth_});
      ++value_depth_;
      note(value_depth_);
      if (c == '{') {
        key_context_ = true;
        key_parts_ = 1;
        base_ = value_depth_;
      }
    } else if ((c == ']' || c == '}') && !stack_.empty()) {
      close();
    } else if (c == ',' && !stack_.empty() && stack_.back().bracket == '{') {
      key_context_ = true;
      key_parts_ = 1;
    }
  }

  void close() {
    Open top = stack_.back();
    stack_.pop_back();
    base_ = top.base;
    value_depth_ = top.value_depth;
    key_context_ = false;
  }

  void note(std::size_t depth) { deepest_ = std::max(deepest_, depth); }

  void skip_to_line_end() {
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }

  void skip_string(char quote) {
    bool multi_line = s_.substr(i_, 3) == std::string(3, quote);
    i_ += multi_line ? 3 : 1;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\\' && quote == '"') {
        i_ += 2;
        continue;
      }
      if (c == '\n' && !multi_line) return;
      if (c == quote && (!multi_line || s_.substr(i_, 3) == std::string(3, quote))) {
        i_ += multi_line ? 3 : 1;
        // A closing """ may be followed by up to two more quotes of content.
        while (multi_line && i_ < s_.size() && s_[i_] == quote) ++i_;
        return;
      }
      ++i_;
    }
  }

  struct Open {
    char bracket;
    std::size_t base;
    std::size_t value_depth;
  };

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<Open> stack_;
  bool key_context_ = true;
  bool in_header_ = false;
  std::size_t header_parts_ = 0;
  std::size_t base_ = 0;
  std::size_t key_parts_ = 1;
  std::size_t value_depth_ = 0;
  std::size_t deepest_ = 0;
};

Status write(const toml::node& node, JsonTextWriter& out);

// toml++ keeps a table's keys sorted; the file's order reads better in
// failure texts and keeps "which of two folded keys wins" predictable.
Status write_table(const toml::table& table, JsonTextWriter& out) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  entries.reserve(table.size());
  for (auto&& [key, value] : table) entries.emplace_back(&key, &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& x = a.first->source().begin;
    const auto& y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  if (auto failed = out.open_object()) return failed;
  for (const auto& [key, value] : entries) {
    if (auto failed = out.key(key->str())) return failed;
    if (auto failed = write(*value, out)) return failed;
  }
  out.close_object();
  return std::nullopt;
}

template <class T>
std::string text_of(const T& value) {
  std::ostringstream s;
  s << value;
  return s.str();
}

Status write(const toml::node& node, JsonTextWriter& out) {
  switch (node.type()) {
    case toml::node_type::table:
      return write_table(*node.as_table(), out);
    case toml::node_type::array: {
      if (auto failed = out.open_array()) return failed;
      for (const toml::node& item : *node.as_array()) {
        if (auto failed = write(item, out)) return failed;
      }
      out.close_array();
      return std::nullopt;
    }
    case toml::node_type::string:
      return out.string(node.as_string()->get());
    case toml::node_type::integer:
      return out.literal(std::to_string(node.as_integer()->get()));
    case toml::node_type::floating_point: {
      auto text = plain_decimal(node.as_floating_point()->get());
      if (!text) return text.error();
      return out.literal(text.value());
    }
    case toml::node_type::boolean:
      return out.literal(node.as_boolean()->get() ? "true" : "false");
    case toml::node_type::date:
      return out.string(text_of(node.as_date()->get()));
    case toml::node_type::time:
      return out.string(text_of(node.as_time()->get()));
    case toml::node_type::date_time:
      return out.string(text_of(node.as_date_time()->get()));
    case toml::node_type::none:
      break;
  }
  return out.string("");
}

}  // namespace

Result<std::string> toml_to_json(std::string_view text) {
  std::size_t depth = NestingScan(text).run();
  if (depth >= binding::kMaxJsonDepth) {
    return Error(fmt::format("toml: document nests deeper than {} levels", binding::kMaxJsonDepth));
  }
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return Error(fmt::format("{} (at line {}, column {})", e.description(), at.line, at.column));
  }
  JsonTextWriter out;
  if (auto failed = write_table(table, out)) return *failed;
  return std::move(out).finish();
}

}  // namespace hosting::configload
