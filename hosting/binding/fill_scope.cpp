/*
 * Joins a scope chain's printed keys into one dotted name by walking parent links outward, then
 * reading the collected names back outermost first.
 */
#include "hosting/binding/fill_scope.h"

#include <vector>

namespace hosting::binding {

std::string full_name(const Scope& scope, std::string_view last) {
  std::vector<std::string_view> parts;
  if (!last.empty()) parts.push_back(last);
  // Collected innermost first, so the reverse loop prints outermost first: a scope "tls" under
  // "server" under a root, with last "cert", gives "server.tls.cert"; empty names, like a root's,
  // add no dot.
  for (const Scope* s = &scope; s != nullptr; s = s->parent) {
    if (!s->name.empty()) parts.push_back(s->name);
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out += '.';
    out.append(*it);
  }
  return out;
}

std::string full_name(const Scope& scope, const FieldPlan& fp) {
  return full_name(scope, fp.printed_key);
}

}  // namespace hosting::binding
