/*
 * Keeps one method's routes as a tree split on '/', each segment a static or ':'-variable child. A
 * cleaned path is found depth-first, static child before variables, recording variable values and
 * undoing them on backtracking.
 */
#include "hosting/server/path_tree.h"

#include <fmt/format.h>

namespace hosting::server {

struct PathTree::Node {
  std::optional<http::Handler> handler;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> variables;
};

namespace {

using Node = PathTree::Node;

// rest is what is left of the path below node; segment runs to the next '/', and tail is
// everything after it.
const Node* find(const Node& node, std::string_view rest, PathVars& vars) {
  std::size_t slash = rest.find('/');
  const bool last = slash == std::string_view::npos;
  std::string_view segment = rest.substr(0, slash);
  std::string_view tail = last ? std::string_view{} : rest.substr(slash + 1);

  if (auto it = node.statics.find(segment); it != node.statics.end()) {
    const Node& child = *it->second;
    if (last) {
      if (child.handler) return &child;
    } else if (const Node* found = find(child, tail, vars)) {
      return found;
    }
  }
  // Variables are tried in key order. For example, with "/users/me/x" and "/users/:id",
  // "/users/me" reaches the static me, which has no handler, then binds id = "me".
  for (const auto& [key, child] : node.variables) {
    vars.emplace_back(key.substr(1), std::string(segment));
    if (last) {
      if (child->handler) return child.get();
    } else if (const Node* found = find(*child, tail, vars)) {
      return found;
    }
    // Undoes this binding before the next variable, so vars holds only the current branch's
    // bindings.
    vars.pop_back();
  }
  return nullptr;
}

}  // namespace

PathTree::PathTree() : root_(std::make_unique<Node>()) {}
PathTree::~PathTree() = default;
PathTree::PathTree(PathTree&&) noexcept = default;
PathTree& PathTree::operator=(PathTree&&) noexcept = default;

Status PathTree::add(std::string_view path, http::Handler handler) {
  Node* node = root_.get();
  // Drops the leading '/', so "/" leaves rest empty and its handler goes on the root.
  std::string_view rest = path.substr(path.empty() ? 0 : 1);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    auto& children = (!segment.empty() && segment.front() == ':') ? node->variables : node->statics;
    auto it = children.find(segment);
    if (it == children.end()) {
      it = children.emplace(std::string(segment), std::make_unique<Node>()).first;
    }
    node = it->second.get();
  }
  // Differently named variables at one place, like ":x" and ":y", are separate children, so no
  // duplicate error is raised; the later key is reached only when the earlier one's branch fails.
  if (node->handler) return Error(fmt::format("duplicated item for {}", path));
  node->handler = std::move(handler);
  return std::nullopt;
}

std::optional<PathTree::Match> PathTree::search(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string_view rest = path.substr(1);
  if (rest.empty()) {
    if (!root_->handler) return std::nullopt;
    return Match{&*root_->handler, {}};
  }
  PathVars vars;
  const Node* node = find(*root_, rest, vars);
  if (node == nullptr) return std::nullopt;
  return Match{&*node->handler, std::move(vars)};
}

}  // namespace hosting::server
