#pragma once
// What a workload holds: every file's path and how its bytes are made, before any is written.

#include <cstdint>
#include <string>
#include <vector>

namespace tavra::workload {

// How a stream's blocks look: incompressible, text-like (about 4 bits per byte), or a mix of
// those with zero-filled blocks, block by block.
enum class ContentKind { random, text, mixed };

// Bytes [offset, offset + len) of the endless stream named by `stream`.
struct Segment {
  std::uint64_t stream = 0;
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
};

struct FileSpec {
  std::string path;  // relative, "/"-separated
  ContentKind kind = ContentKind::random;
  std::vector<Segment> segments;
  bool pack = false;

  std::uint64_t size() const;
};

struct Plan {
  std::vector<std::string> dirs;  // relative folders, parents before children
  std::vector<FileSpec> files;
};

// A build of about `total` bytes: a few thousand files (fewer for small totals) with
// lognormal sizes in nested folders, a handful of large pack files, some duplicated files.
Plan base_plan(std::uint64_t total, std::uint64_t seed);

// The next build of `base`: some files rewritten in part, some with bytes inserted or
// deleted, packs edited in a few places, some files removed and some added.
Plan next_plan(const Plan& base, std::uint64_t seed);

// Replaces bytes [at, at + remove) of the file with `insert` (a fresh segment, or nothing).
void splice(FileSpec& file, std::uint64_t at, std::uint64_t remove, const std::vector<Segment>& insert);

}  // namespace tavra::workload
