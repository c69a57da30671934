// A small catalogue for trying the desktop against: three games, several platforms, builds
// that share most of their content, and streams with a little history.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "server_state.hpp"
#include "tavra/testing/fake_server.hpp"

namespace tavra::testing {

namespace {

// Chunk size for the seeded files. A 300 KiB file becomes pieces of 128, 128 and 44 KiB, and a 2
// KiB readme becomes one piece.
constexpr std::size_t kPiece = 128 * 1024;

// Deterministic filler, so a file's chunks are the same on every run.
std::vector<std::uint8_t> file_bytes(const std::string& seed, std::size_t size) {
  // The seed's characters are folded into the state with xor and multiply, and each byte then
  // comes from shift-and-xor steps. The same seed always gives the same sequence, so a shorter
  // file with that seed is a prefix of a longer one.
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (char c : seed) x = (x ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ULL;
  std::vector<std::uint8_t> out(size);
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Each output byte is bits 24 to 31 of the state.
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

tl::expected<FileEntry, std::string> add_file(FakeServer& server, const std::string& path, const std::string& seed,
                                              std::size_t size) {
  FileEntry entry{path, {}};
  const auto bytes = file_bytes(seed, size);
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    // The last piece takes what is left, and that length is what the chunk reference records.
    const auto piece = std::span(bytes).subspan(at, std::min(kPiece, bytes.size() - at));
    // Each piece goes through the normal chunk path, so its id is its content hash and repeated
    // pieces are stored once.
    auto id = server.put_chunk(piece);
    if (!id) return tl::unexpected(id.error());
    entry.chunks.push_back(ChunkRef{*id, static_cast<std::uint32_t>(piece.size())});
  }
  return entry;
}

struct DemoBuild {
  const char* game;
  const char* platform;
  const char* version;
  const char* config;
  int age_days;
  bool broken;
  bool pinned;
  const char* note;
};

}  // namespace

// Builds are added in array order before any stream moves, so each move can name its build by
// index into ids.
tl::expected<void, std::string> seed_demo(FakeServer& server) {
  const std::int64_t now = unix_now();
  const std::int64_t day = 86400;
  const std::array<DemoBuild, 11> builds{{
      {"Skyfall Arena", "windows", "0.9.0", "Release", 20, false, true, "First playable for the publisher."},
      {"Skyfall Arena", "windows", "0.9.1", "Release", 9, true, false, "Crashes on the second level."},
      {"Skyfall Arena", "windows", "0.9.2", "Release", 2, false, false, nullptr},
      {"Skyfall Arena", "linux", "0.9.2", "Release", 2, false, false, nullptr},
      {"Skyfall Arena", "ps5", "0.9.1", "Shipping", 8, false, false, nullptr},
      {"Harbor Lights", "windows", "1.4.0", "Shipping", 30, false, true, "Certification candidate."},
      {"Harbor Lights", "windows", "1.5.0-beta", "Development", 3, false, false, nullptr},
      {"Harbor Lights", "switch", "1.4.0", "Shipping", 29, false, false, nullptr},
      {"Ember Road", "windows", "0.2.0", "Debug", 5, false, false, nullptr},
      {"Ember Road", "windows", "0.3.0", "Debug", 1, false, false, nullptr},
      {"Ember Road", "linux", "0.3.0", "Debug", 1, false, false, nullptr},
  }};
  std::vector<ContentId> ids;
  for (std::size_t i = 0; i < builds.size(); ++i) {
    const DemoBuild& b = builds[i];
    const std::string game = b.game;
    const std::string tag = game + "/" + b.platform;
    const std::string version = b.version;
    Manifest manifest;
    // The engine data changes rarely, so consecutive builds share most of their chunks.
    auto files = {add_file(server, "bin/game.bin", tag + version, 300 * 1024),
                  add_file(server, "data/base.pak", game, 700 * 1024),
                  add_file(server, "data/level1.pak", tag + (version < "0.9.2" ? "a" : "b"), 400 * 1024),
                  add_file(server, "readme.txt", version, 2 * 1024)};
    for (const auto& f : files) {
      if (!f) return tl::unexpected(f.error());
      manifest.push_back(*f);
    }
    SeedBuild meta;
    meta.game = game;
    meta.platform = b.platform;
    meta.version = version;
    // Revisions step by 137 from 41000, so the build at index 2 gets "41274".
    meta.rev = std::to_string(41000 + 137 * static_cast<int>(i));
    meta.config = b.config;
    // The uploader rotates over three names by index.
    meta.uploaded_by = i % 3 == 0 ? "maria" : (i % 3 == 1 ? "jonas" : "build-bot");
    // Ages are whole days back from one captured now; 20 days gives now minus 1,728,000 seconds.
    meta.created_at = now - b.age_days * day;
    meta.broken = b.broken;
    meta.pinned = b.pinned;
    if (b.note) meta.note = b.note;
    auto id = server.add_build(manifest, meta);
    if (!id) return tl::unexpected(id.error());
    ids.push_back(*id);
  }

  struct Move {
    std::size_t build;
    const char* stream;
    int age_days;
  };
  const std::array<Move, 12> moves{{
      {0, "main", 20}, {1, "main", 9}, {2, "main", 2}, {0, "release", 19}, {3, "main", 2}, {4, "qa", 8},
      {5, "release", 30}, {6, "main", 3}, {7, "release", 29}, {8, "main", 5}, {9, "main", 1}, {10, "main", 1},
  }};
  // Moves are applied in list order, and a stream ends on the last move that names it, not on the
  // one with the newest time. The first game's windows main ends on build 2 after builds 0 and 1.
  for (const Move& m : moves) {
    const DemoBuild& b = builds[m.build];
    // Each stream takes the game and platform of its build, so a name such as main becomes a
    // separate stream on each platform.
    auto r = server.set_stream(b.game, m.stream, b.platform, ids[m.build], "build-bot", now - m.age_days * day);
    if (!r) return r;
  }
  const std::array<std::array<const char*, 3>, 4> descriptions{{
      {"Skyfall Arena", "main", "Latest green build from the nightly pipeline."},
      {"Skyfall Arena", "release", "What the publisher plays. Ask Maria before moving it."},
      {"Harbor Lights", "release", "Submitted for certification."},
      {"Ember Road", "main", "Prototype; expect rough edges."},
  }};
  // Descriptions go in after the moves because set_stream_description fails for a stream that does
  // not exist yet; each one applies to every platform of that stream.
  for (const auto& [game, stream, text] : descriptions)
    if (auto r = server.set_stream_description(game, stream, text); !r) return r;
  return {};
}

}  // namespace tavra::testing
