#include "hosting/configload/yaml_to_json.h"

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <deque>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "hosting/binding/json_reader.h"
#include "hosting/common/quote.h"
#include "hosting/configload/json_text_writer.h"
#include "hosting/configload/yaml_encoding.h"
#include "hosting/configload/yaml_scalar.h"

namespace hosting::configload {
namespace {

// One node of the first document. Aliases are not copied: the alias's slot
// points at the anchored node, so the tree is small even when its expansion
// is not, and a self-referencing anchor makes a cycle that the writer's
// depth limit ends.
struct Node {
  enum class Kind : std::uint8_t { Null, Scalar, Sequence, Mapping };
  Kind kind = Kind::Null;
  YAML::Mark mark;
  // Scalars are typed once, when read, however often aliases repeat them:
  // `value` holds the text, or the JSON literal of a number or boolean, and
  // `error` why a number has no JSON form. Quoted scalars are Text.
  bool plain = false;
  PlainScalar::Kind type = PlainScalar::Kind::Text;
  std::string value;
  std::string error;
  std::vector<const Node*> items;  // sequence: elements; mapping: key, value, key, value...
};

// Our own failures share the YAML reader's message form.
std::string yaml_error(const YAML::Mark& mark, const std::string& message) {
  return YAML::ParserException(mark, message).what();
}

bool is_text_tag(const std::string& tag) { return tag == "!" || tag == "tag:yaml.org,2002:str"; }

class TreeBuilder final : public YAML::EventHandler {
 public:
  const Node* root() const { return root_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    add(make(Node::Kind::Null, mark), anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (anchor >= anchors_.size() || anchors_[anchor] == nullptr) {
      throw YAML::ParserException(mark, "the referenced anchor is not defined");
    }
    add(anchors_[anchor], 0);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Node* node = make(Node::Kind::Scalar, mark);
    node->plain = !is_text_tag(tag);
    if (node->plain) {
      auto resolved = resolve_plain_scalar(value);
      if (resolved) {
        node->type = resolved->kind;
        node->value = std::move(resolved->text);
      } else {
        node->error = resolved.error().text();
      }
    } else {
      node->value = value;
    }
    add(node, anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(make(Node::Kind::Sequence, mark), anchor);
  }
  void OnSequenceEnd() override { open_.pop_back(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(make(Node::Kind::Mapping, mark), anchor);
  }
  void OnMapEnd() override { open_.pop_back(); }

 private:
  Node* make(Node::Kind kind, const YAML::Mark& mark) {
    Node& node = nodes_.emplace_back();
    node.kind = kind;
    node.mark = mark;
    return &node;
  }
  void add(const Node* node, YAML::anchor_t anchor) {
    if (anchor != 0) {
      if (anchor >= anchors_.size()) anchors_.resize(anchor + 1, nullptr);
      anchors_[anchor] = node;
    }
    if (open_.empty()) {
      root_ = node;
    } else {
      open_.back()->items.push_back(node);
    }
  }
  // The reader bounds the nesting of what it parses itself (about 500
  // levels); deeper structures made by aliases are the writer's to refuse.
  void open(Node* node, YAML::anchor_t anchor) {
    add(node, anchor);
    open_.push_back(node);
  }

  std::deque<Node> nodes_;
  std::vector<const Node*> anchors_;
  std::vector<Node*> open_;
  const Node* root_ = nullptr;
};

// The start of a further document, which is only looked at, not parsed.
struct FurtherDocument {};

// Looks at where a further document starts. A document that begins without
// "---" is no document at all: the reader ended the first one early at a
// syntax error (a bad indentation, say) and took the rest for a new one.
class FurtherDocumentProbe final : public YAML::EventHandler {
 public:
  explicit FurtherDocumentProbe(std::string_view text) : text_(text) {}

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (!starts_with_marker(mark.line)) {
      throw YAML::ParserException(mark, "text after the end of the document (bad indentation?)");
    }
    throw FurtherDocument{};
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

 private:
  bool starts_with_marker(int line) const {
    std::size_t at = 0;
    for (int i = 0; i < line; ++i) {
      at = text_.find('\n', at);
      if (at == std::string_view::npos) return false;
      ++at;
    }
    std::string_view rest = text_.substr(at);
    if (!rest.starts_with("---")) return false;
    return rest.size() == 3 || rest[3] == ' ' || rest[3] == '\t' || rest[3] == '\r' ||
           rest[3] == '\n';
  }

  std::string_view text_;
};

// Writes the tree as JSON. Every node written and every mapping entry looked
// at costs one step, so the work of expanding aliases and merges is bounded
// even where little is written.
class JsonConverter {
 public:
  explicit JsonConverter(JsonTextWriter& out) : out_(out) {}

  Status value(const Node* node, std::size_t depth) {
    if (auto failed = step()) return failed;
    if (node == nullptr) return out_.string("");
    switch (node->kind) {
      case Node::Kind::Null:
        return out_.string("");
      case Node::Kind::Scalar:
        return scalar(*node);
      case Node::Kind::Sequence: {
        if (auto failed = out_.open_array()) return failed;
        for (const Node* item : node->items) {
          if (auto failed = value(item, depth + 1)) return failed;
        }
        out_.close_array();
        return std::nullopt;
      }
      case Node::Kind::Mapping:
        return mapping(*node, depth);
    }
    return std::nullopt;
  }

 private:
  using Entry = std::pair<std::string, const Node*>;

  // A file without aliases takes at most one step per byte or so.
  static constexpr std::size_t kMaxSteps = 2u << 20;

  Status step() {
    if (++steps_ > kMaxSteps) {
      return Error(
          fmt::format("document too large: its aliases expand beyond {} nodes", kMaxSteps));
    }
    return std::nullopt;
  }

  Status scalar(const Node& node) {
    if (!node.error.empty()) return Error(node.error);
    switch (node.type) {
      case PlainScalar::Kind::Null:
      case PlainScalar::Kind::Text:
        return out_.string(node.value);
      default:
        return out_.literal(node.value);
    }
  }

  Status mapping(const Node& node, std::size_t depth) {
    auto entries = entries_of(node, depth);
    if (!entries) return entries.error();
    if (auto failed = out_.open_object()) return failed;
    for (const auto& [key, item] : *entries.value()) {
      if (auto failed = out_.key(key)) return failed;
      if (auto failed = value(item, depth + 1)) return failed;
    }
    out_.close_object();
    return std::nullopt;
  }

  static bool is_merge_key(const Node* key) {
    return key->kind == Node::Kind::Scalar && key->plain && key->type == PlainScalar::Kind::Text &&
           key->value == "<<";
  }

  // The mapping's own entries first, then those of its merged mappings that
  // are not there yet. Worked out once per mapping: a mapping merged or
  // written many times through aliases costs its entries only once.
  Result<const std::vector<Entry>*> entries_of(const Node& node, std::size_t depth) {
    if (auto cached = effective_.find(&node); cached != effective_.end()) {
      return &cached->second;
    }
    if (depth >= binding::kMaxJsonDepth) {
      return Error(yaml_error(
          node.mark, fmt::format("document nests deeper than {} levels", binding::kMaxJsonDepth)));
    }
    std::vector<Entry> entries;
    std::unordered_set<std::string> keys;
    std::vector<const Node*> merges;
    for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
      const Node* key = node.items[i];
      if (is_merge_key(key)) {
        merges.push_back(node.items[i + 1]);
        continue;
      }
      auto text = key_text(*key);
      if (!text) return text.error();
      if (!keys.insert(text.value()).second) {
        return Error(yaml_error(key->mark, "duplicate mapping key " + quote(text.value())));
      }
      if (auto failed = step()) return *failed;
      entries.emplace_back(std::move(text.value()), node.items[i + 1]);
    }
    for (const Node* merged : merges) {
      std::vector<const Node*> sources{merged};
      if (merged->kind == Node::Kind::Sequence) sources = merged->items;
      for (const Node* source : sources) {
        if (source->kind != Node::Kind::Mapping) return merge_error(*source);
        auto inner = entries_of(*source, depth + 1);
        if (!inner) return inner.error();
        for (const auto& [key, item] : *inner.value()) {
          if (auto failed = step()) return *failed;
          if (keys.insert(key).second) entries.emplace_back(key, item);
        }
      }
    }
    return &effective_.emplace(&node, std::move(entries)).first->second;
  }

  static Error merge_error(const Node& node) {
    return Error(yaml_error(node.mark, "a merge key needs a mapping or a sequence of mappings"));
  }

  static Result<std::string> key_text(const Node& key) {
    switch (key.kind) {
      case Node::Kind::Null:
        return std::string();
      case Node::Kind::Scalar:
        if (!key.error.empty()) return Error(key.error);
        return key.value;
      default:
        return Error(yaml_error(key.mark, "a mapping key must be a scalar"));
    }
  }

  JsonTextWriter& out_;
  std::size_t steps_ = 0;
  std::unordered_map<const Node*, std::vector<Entry>> effective_;
};

}  // namespace

Result<std::string> yaml_to_json(std::string_view raw) {
  // Decoded first so that the reader's line numbers match the text.
  auto text = yaml_text_as_utf8(raw);
  if (!text) return text.error();

  std::istringstream in(text.value());
  TreeBuilder tree;
  try {
    YAML::Parser parser(in);
    if (parser.HandleNextDocument(tree)) {
      FurtherDocumentProbe probe(text.value());
      parser.HandleNextDocument(probe);
    }
  } catch (const FurtherDocument&) {
    // A further document introduced by "---" is legitimate and ignored.
  } catch (const YAML::DeepRecursion& e) {
    // The reader's own text for this is "bad file".
    return Error(yaml_error(e.mark, "document nests too deeply"));
  } catch (const YAML::Exception& e) {
    return Error(e.what());
  }

  JsonTextWriter out;
  if (auto failed = JsonConverter(out).value(tree.root(), 0)) return *failed;
  return std::move(out).finish();
}

}  // namespace hosting::configload
