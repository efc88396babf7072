#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosting/common/error.h"
#include "hosting/http/handler.h"

namespace hosting::server {

// Path variables recorded by a match, in path order: (name, matched text).
using PathVars = std::vector<std::pair<std::string, std::string>>;

// The routes of one method as a tree of path segments. A segment that
// begins with ':' is a variable and matches any one segment; static
// children are tried before variable ones, with backtracking.
//
// Thread safety: filled before serving, then only read (any number of
// readers at once).
class PathTree {
 public:
  PathTree();
  ~PathTree();
  PathTree(PathTree&&) noexcept;
  PathTree& operator=(PathTree&&) noexcept;

  // `path` is cleaned and begins with "/". Fails with "duplicated item for
  // %s" when the path already has a handler.
  Status add(std::string_view path, http::Handler handler);

  struct Match {
    const http::Handler* handler;
    PathVars vars;
  };
  // Looks up a cleaned path. Only nodes that hold a handler end a match.
  std::optional<Match> search(std::string_view path) const;

  struct Node;  // defined in the source

 private:
  std::unique_ptr<Node> root_;
};

}  // namespace hosting::server
