// The configuration loader over the service's Config record, for each of
// its file formats: the YAML and TOML readers and their JSON writers, the
// JSON reader, the key matching and the configuration mapper with its
// defaults, ranges and options.
//
// Input: byte 0 picks the format (JSON, YAML, TOML); the rest is the file,
// written to a private temporary folder because the loader reads by path.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "api/internal/config/config.h"
#include "hosting/configload/load.h"
#include "support/fuzz_input.h"

namespace {

using tolvaran::fuzz::FuzzInput;

struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "config-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = tmpl;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& folder() {
  static Folder f;
  return f.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  static constexpr const char* kNames[] = {"c.json", "c.yaml", "c.toml"};
  const std::string path = (folder() / kNames[input.byte() % 3]).string();
  const std::string_view text = input.rest();

  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
  std::fclose(f);

  tolvaran::config::Config config;
  (void)hosting::configload::load(path, config);
  return 0;
}
