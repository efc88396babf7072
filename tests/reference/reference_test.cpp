// README.md's configuration reference and the full example configuration,
// each compared with the settings' field tables, so that neither can fall
// behind when a key is added, renamed or given another default.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/internal/config/config.h"
#include "hosting/binding/record_info.h"
#include "hosting/configload/load.h"
#include "hosting/configload/yaml_to_json.h"

namespace tolvaran::config {
namespace {

using hosting::binding::FieldInfo;
using hosting::binding::FieldKind;
using hosting::binding::RecordInfo;

const std::filesystem::path kSource = TOLVARAN_SOURCE_DIR;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

// The "json" tag of a field, taken apart: the key, then what its options
// say. Options are separated by commas outside brackets.
struct TagFacts {
  std::string key;
  bool optional = false;
  std::optional<std::string> default_text;
  std::vector<std::string> options;
  std::optional<std::pair<std::string, std::string>> range;
};

TagFacts facts_of(const FieldInfo& field) {
  std::string_view text;
  for (const auto& tag : field.tags)
    if (tag.source == "json") text = tag.text;
  std::vector<std::string> parts;
  std::string part;
  int depth = 0;
  for (char c : text) {
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  TagFacts facts;
  facts.key = parts.at(0);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p == "optional") {
      facts.optional = true;
    } else if (p.starts_with("default=")) {
      facts.default_text = p.substr(8);
    } else if (p.starts_with("options=")) {
      std::string list = p.substr(8);
      if (list.starts_with('[')) list = list.substr(1, list.size() - 2);
      std::string one;
      for (char c : list + ",") {
        if (c == ',' || c == '|') {
          facts.options.push_back(one);
          one.clear();
        } else {
          one += c;
        }
      }
    } else if (p.starts_with("range=[")) {
      const std::string bounds = p.substr(7, p.size() - 8);
      const auto colon = bounds.find(':');
      facts.range.emplace(bounds.substr(0, colon), bounds.substr(colon + 1));
    }
  }
  return facts;
}

// The type names of the reference tables.
std::string type_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
      return "string";
    case FieldKind::Int64:
      return "int64";
    case FieldKind::Int:
      return "int";
    case FieldKind::Uint32:
      return "uint32";
    case FieldKind::Float64:
      return "float64";
    case FieldKind::Bool:
      return "bool";
    case FieldKind::Duration:
      return "duration";
    case FieldKind::TextList:
      return "list of string";
    case FieldKind::TextMap:
      return "map of string to string";
    case FieldKind::Record:
      return "block";
    case FieldKind::RecordList:
      return "list of blocks";
    case FieldKind::Embedded:
      break;
  }
  return "?";
}

// Every key of the configuration file with the block it sits in: "" for the
// top level, "Log", ..., "Signature.PrivateKeys" for the keys of each
// element of that list. Embedded records add their keys to their own level.
struct Key {
  std::string block;
  const FieldInfo* field;
};

void collect(const RecordInfo& info, const std::string& block, std::vector<Key>& keys) {
  for (const auto& field : info.fields) {
    if (field.kind == FieldKind::Embedded) {
      collect(field.record(), block, keys);
      continue;
    }
    keys.push_back({block, &field});
    if (field.kind == FieldKind::Record || field.kind == FieldKind::RecordList) {
      const std::string key = facts_of(field).key;
      collect(field.record(), block.empty() ? key : block + "." + key, keys);
    }
  }
}

std::vector<Key> config_keys() {
  std::vector<Key> keys;
  collect(hosting::binding::info_of<Config>(), "", keys);
  return keys;
}

// One row of a README key table: the cells after the key.
struct Row {
  std::string type, unit, default_cell, allowed, effect;
};

// The key tables of the README's "Configuration reference" section: a
// heading "### Top level" or "### `Block`" ("### `Signature.PrivateKeys`
// ...") opens a block; each table row whose first cell is a key in
// backquotes describes one key of it.
std::map<std::pair<std::string, std::string>, Row> readme_rows(const std::string& readme) {
  std::map<std::pair<std::string, std::string>, Row> rows;
  std::istringstream in(readme);
  std::string line;
  bool inside = false;
  std::optional<std::string> block;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) {
      inside = line == "## Configuration reference";
      block.reset();
      continue;
    }
    if (!inside) continue;
    if (line.starts_with("### ")) {
      const auto open = line.find('`');
      block = open == std::string::npos
                  ? std::string()
                  : line.substr(open + 1, line.find('`', open + 1) - open - 1);
      continue;
    }
    if (!block || !line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    std::size_t at = 1;
    while (true) {
      const auto bar = line.find('|', at);
      if (bar == std::string::npos) break;
      cells.push_back(trim(std::string_view(line).substr(at, bar - at)));
      at = bar + 1;
    }
    if (cells.size() != 6) {
      ADD_FAILURE() << "a key row needs six cells: " << line;
      continue;
    }
    const std::string key = cells[0].substr(1, cells[0].find('`', 1) - 1);
    const bool fresh =
        rows.emplace(std::pair(*block, key), Row{cells[1], cells[2], cells[3], cells[4], cells[5]})
            .second;
    EXPECT_TRUE(fresh) << "key " << key << " twice in block \"" << *block << "\"";
  }
  return rows;
}

std::string where(const std::string& block, const std::string& key) {
  return block.empty() ? key : block + "." + key;
}

TEST(ConfigurationReference, ReadmeTablesDescribeEveryKeyAsTheFieldTablesDo) {
  auto rows = readme_rows(read_text(kSource / "README.md"));
  ASSERT_FALSE(rows.empty()) << "no key tables under \"## Configuration reference\"";
  for (const Key& k : config_keys()) {
    const TagFacts facts = facts_of(*k.field);
    SCOPED_TRACE(where(k.block, facts.key));
    auto found = rows.find({k.block, facts.key});
    if (found == rows.end()) {
      ADD_FAILURE() << "README.md has no row for the key";
      continue;
    }
    const Row row = found->second;
    rows.erase(found);
    EXPECT_EQ(row.type, type_name(k.field->kind));
    if (facts.default_text) {
      EXPECT_NE(row.default_cell.find("`" + *facts.default_text + "`"), std::string::npos)
          << row.default_cell;
    } else if (facts.optional) {
      EXPECT_TRUE(row.default_cell.starts_with("optional")) << row.default_cell;
    } else if (k.field->kind != FieldKind::Record) {
      // Blocks without options are filled from an empty block when absent.
      EXPECT_TRUE(row.default_cell.starts_with("required")) << row.default_cell;
    }
    for (const auto& option : facts.options)
      EXPECT_NE(row.allowed.find("`" + option + "`"), std::string::npos)
          << option << " in " << row.allowed;
    if (facts.range) {
      EXPECT_NE(row.allowed.find(facts.range->first + " to " + facts.range->second),
                std::string::npos)
          << row.allowed;
    }
  }
  for (const auto& [key, row] : rows)
    ADD_FAILURE() << "README.md describes " << where(key.first, key.second)
                  << ", which is no key of the configuration";
}

// A file in a directory of the test's own, removed with it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "reference-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name) << content;
    return (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

const std::string kFullExample = (kSource / "etc" / "tolvaran.full.yaml").string();

// Keys of the full example that deliberately differ from their default.
const std::set<std::string> kNotDefault = {"DevServer.Host"};

// The example names every key, by its declared name, at every level.
void expect_every_key(const RecordInfo& info, const boost::json::object& object,
                      const std::string& block) {
  for (const auto& field : info.fields) {
    if (field.kind == FieldKind::Embedded) {
      expect_every_key(field.record(), object, block);
      continue;
    }
    const std::string key = facts_of(field).key;
    const auto* value = object.if_contains(key);
    if (value == nullptr) {
      ADD_FAILURE() << kFullExample << " lacks " << where(block, key);
      continue;
    }
    if (field.kind == FieldKind::Record) {
      ASSERT_TRUE(value->is_object()) << where(block, key);
      expect_every_key(field.record(), value->as_object(), where(block, key));
    }
  }
}

// Compares two records field by field; record lists are left to the caller.
void expect_same(const RecordInfo& info, void* actual, void* expected, const std::string& block) {
  for (const auto& field : info.fields) {
    void* a = field.member(actual);
    void* e = field.member(expected);
    const std::string name = where(block, facts_of(field).key);
    if (field.kind == FieldKind::Embedded) {
      expect_same(field.record(), a, e, block);
      continue;
    }
    if (kNotDefault.contains(name)) continue;
    using hosting::binding::member_as;
    switch (field.kind) {
      case FieldKind::Text:
        EXPECT_EQ(member_as<std::string>(a), member_as<std::string>(e)) << name;
        break;
      case FieldKind::Int64:
      case FieldKind::Int:
        EXPECT_EQ(member_as<std::int64_t>(a), member_as<std::int64_t>(e)) << name;
        break;
      case FieldKind::Uint32:
        EXPECT_EQ(member_as<std::uint32_t>(a), member_as<std::uint32_t>(e)) << name;
        break;
      case FieldKind::Float64:
        EXPECT_EQ(member_as<double>(a), member_as<double>(e)) << name;
        break;
      case FieldKind::Bool:
        EXPECT_EQ(member_as<bool>(a), member_as<bool>(e)) << name;
        break;
      case FieldKind::Duration:
        EXPECT_EQ(member_as<std::chrono::nanoseconds>(a), member_as<std::chrono::nanoseconds>(e))
            << name;
        break;
      case FieldKind::TextList:
        EXPECT_TRUE(member_as<hosting::TextList>(a) == member_as<hosting::TextList>(e)) << name;
        break;
      case FieldKind::TextMap:
        EXPECT_EQ((member_as<std::map<std::string, std::string>>(a)),
                  (member_as<std::map<std::string, std::string>>(e)))
            << name;
        break;
      case FieldKind::Record:
        expect_same(field.record(), a, e, name);
        break;
      case FieldKind::RecordList:
      case FieldKind::Embedded:
        break;
    }
  }
}

TEST(ExampleConfiguration, LoadsAndNamesEveryKeyAtItsDefault) {
  Config full;
  auto failed = hosting::configload::load(kFullExample, full);
  ASSERT_FALSE(failed) << failed->text();

  auto json = hosting::configload::yaml_to_json(read_text(kFullExample));
  ASSERT_TRUE(json) << json.error().text();
  const auto parsed = boost::json::parse(*json);
  ASSERT_TRUE(parsed.is_object());
  expect_every_key(hosting::binding::info_of<Config>(), parsed.as_object(), "");

  // The defaults: the two required keys as the example sets them, every
  // optional block present but empty, so that its defaults apply.
  TempDir dir;
  Config defaults;
  failed = hosting::configload::load(
      dir.write("defaults.yaml",
                "Name: tolvaran-api\nPort: 8888\nPrometheus: {}\nTelemetry: {}\nDevServer: {}\n"
                "Signature:\n  PrivateKeys: []\n"),
      defaults);
  ASSERT_FALSE(failed) << failed->text();
  expect_same(hosting::binding::info_of<Config>(), &full, &defaults, "");
  EXPECT_TRUE(full.Signature.PrivateKeys.empty());
  // The one key set apart, set as its note says.
  EXPECT_EQ(full.DevServer.Host, "127.0.0.1");
  EXPECT_EQ(defaults.DevServer.Host, "");
}

}  // namespace
}  // namespace tolvaran::config
