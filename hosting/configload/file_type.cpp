#include "hosting/configload/file_type.h"

#include <string>

namespace hosting::configload {

Result<FileType> file_type_of(std::string_view path) {
  std::string extension;
  // A backslash does not end the search: on this system it is an ordinary
  // file name character.
  for (std::size_t i = path.size(); i-- > 0 && path[i] != '/';) {
    if (path[i] == '.') {
      for (char c : path.substr(i)) {
        extension.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      }
      break;
    }
  }
  if (extension == ".json") return FileType::Json;
  if (extension == ".yaml" || extension == ".yml") return FileType::Yaml;
  if (extension == ".toml") return FileType::Toml;
  return Error("unrecognized file type: " + std::string(path));
}

}  // namespace hosting::configload
