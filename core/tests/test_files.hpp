#pragma once
// File helpers the tests share: whole-file text, writing with parents, and a folder's tree.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

namespace tavra::testing {

// Relative path ("/"-separated) -> content; an empty folder appears as "dir/" -> "".
using Tree = std::map<std::string, std::string>;

inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

#ifdef TAVRA_TESTDATA_DIR
// A file of the shared reference data beside the repository; empty when it is absent.
inline std::vector<std::uint8_t> read_testdata(const char* name) {
  std::ifstream in(std::filesystem::path(TAVRA_TESTDATA_DIR) / name, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
#endif

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every regular file below `dir` and every empty folder; names starting with "." are left
// out (with what is below them) when `skip_hidden` is set.
inline Tree read_tree(const std::filesystem::path& dir, bool skip_hidden = false) {
  namespace fs = std::filesystem;
  Tree t;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (skip_hidden && it->path().filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(it->path(), dir).generic_string();
    if (it->is_regular_file()) {
      t[rel] = file_text(it->path());
    } else if (it->is_directory() && fs::is_empty(it->path())) {
      t[rel + "/"] = "";
    }
  }
  return t;
}

}  // namespace tavra::testing
