#pragma once
// A checkout-like tree for the tests of the folder walks: files (hidden names and an empty one
// among them), nested and empty folders, a pipe, and links leading out of the tree to a large
// folder beside it, to a file in it, and nowhere.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavra::testing {

// The bytes of the regular files below the tree (the links' targets not counted).
inline constexpr std::uint64_t kLinkTreeFileBytes = 1000 + 17 + 200 + 30 + 4;

// Makes `dir`/tree and, beside it, `dir`/outside holding big.bin (1 MiB), which links inside
// the tree point at. Returns the tree's path.
inline std::filesystem::path make_link_tree(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const auto write_file = [](const fs::path& p, std::size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  };
  const fs::path tree = dir / "tree";
  write_file(tree / "a.bin", 1000);
  write_file(tree / ".marker", 17);
  write_file(tree / "empty", 0);
  write_file(tree / "sub" / "b.bin", 200);
  write_file(tree / "sub" / ".hidden" / "c.bin", 30);
  write_file(tree / "sub" / "deeper" / "still" / "d.bin", 4);
  fs::create_directories(tree / "empty-folder");
  EXPECT_EQ(::mkfifo((tree / "sub" / "pipe").c_str(), 0600), 0);
  write_file(dir / "outside" / "big.bin", 1 << 20);
  fs::create_directory_symlink(dir / "outside", tree / "sub" / "to-outside");
  fs::create_symlink(dir / "outside" / "big.bin", tree / "to-big-file");
  fs::create_symlink(dir / "nowhere", tree / "dangling");
  return tree;
}

}  // namespace tavra::testing
