#pragma once
// Builds, faults and counts that the fetch, stage and publish tests share.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tavra/store.hpp"
#include "tavra/testing/fake_server.hpp"
#include "transfer_commands_fixture.hpp"

namespace tavra::desktop::testing {

// A small build: nested folders, a file of several chunks, one content twice, an empty file.
inline void make_base(const fs::path& dir) {
  write_file(dir / "game.exe", random_bytes(1, 300000));
  write_file(dir / "data" / "level1.pak", random_bytes(2, 5 * kMiB));
  write_file(dir / "dup" / "a.bin", random_bytes(3, 1000));
  write_file(dir / "dup" / "b.bin", random_bytes(3, 1000));
  write_file(dir / "empty.txt", {});
  const std::string readme = "Space Game\n";
  write_file(dir / "docs" / "readme.txt", Bytes(readme.begin(), readme.end()));
}

// The next build of make_base: a few bytes changed inside the big file, one file gone, one new.
inline void make_next(const fs::path& base, const fs::path& dir) {
  fs::copy(base, dir, fs::copy_options::recursive);
  Bytes level = read_file(dir / "data" / "level1.pak");
  const Bytes patch = random_bytes(9, 4096);
  std::copy(patch.begin(), patch.end(), level.begin() + 3 * kMiB);
  write_file(dir / "data" / "level1.pak", level);
  fs::remove(dir / "dup" / "b.bin");
  write_file(dir / "data" / "level2.pak", random_bytes(4, 600000));
}

// `n` files of one chunk each (below the minimum chunk size).
inline void make_many_chunks(const fs::path& dir, int n) {
  for (int i = 0; i < n; ++i) write_file(dir / ("part" + std::to_string(i) + ".bin"), random_bytes(100 + i, 100000));
}

// Requests matching method and path are answered after `ms`.
inline ::tavra::testing::Fault slow(std::string method, std::string path, int ms) {
  ::tavra::testing::Fault f;
  f.method = std::move(method);
  f.path_regex = std::move(path);
  f.kind = ::tavra::testing::Fault::Kind::delay;
  f.delay_ms = ms;
  return f;
}

// Requests matching method and path are answered with `status` and `body`.
inline ::tavra::testing::Fault refuse(std::string method, std::string path, int status, std::string body) {
  ::tavra::testing::Fault f;
  f.method = std::move(method);
  f.path_regex = std::move(path);
  f.status = status;
  f.body = std::move(body);
  return f;
}

inline std::set<std::string> chunk_ids_of(const Store& store, const std::string& build) {
  std::set<std::string> ids;
  auto manifest = store.load_manifest(*id_from_hex(build));
  EXPECT_TRUE(manifest.has_value());
  if (!manifest) return ids;
  for (const auto& entry : *manifest)
    for (const auto& chunk : entry.chunks) ids.insert(id_to_hex(chunk.id));
  return ids;
}

inline std::size_t count_files(const fs::path& dir) {
  std::size_t n = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

inline std::uint64_t sum_bytes(const std::map<std::string, Bytes>& files) {
  std::uint64_t n = 0;
  for (const auto& [path, bytes] : files) n += bytes.size();
  return n;
}

}  // namespace tavra::desktop::testing
