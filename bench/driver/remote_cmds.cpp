// Server subcommands: the catalogue replies as the desktop passes them on, and a chunk pull
// on 8 threads through one Remote (for bench/pull-vs-curl). The token is never printed.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "tavra/remote.hpp"

namespace tavra::bench {

namespace {

// Prints the error's display text after "error:" on stderr and returns 1, the exit code every
// command here gives for a server failure.
int report(const IoError& err) {
  std::fprintf(stderr, "error: %s\n", err.display().c_str());
  return 1;
}

// Accepts only a whole base-10 number that fits in 32 bits, else returns none: "12x" stops with
// used at 2 of 3 characters, and "4294967296" fails the bound wherever unsigned long is wider than
// 32 bits.
std::optional<std::uint32_t> parse_u32(const std::string& text) {
  try {
    std::size_t used = 0;
    const unsigned long v = std::stoul(text, &used, 10);
    if (used != text.size() || v > 0xffffffffUL) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

int cmd_whoami(const Args& args) {
  // A wrong argument count exits with 2 and prints nothing; the usage text lives only in the
  // subcommand table.
  if (args.size() != 2) return 2;
  const Remote remote(args[0], args[1]);
  auto me = remote.whoami();
  if (!me) return report(me.error());
  std::printf("%s\n", json::write_compact(*me).c_str());
  return 0;
}

int cmd_games(const Args& args) {
  if (args.size() != 2) return 2;
  const Remote remote(args[0], args[1]);
  auto games = remote.list_games();
  if (!games) return report(games.error());
  std::printf("%s\n", json::write_compact(*games).c_str());
  return 0;
}

int cmd_builds(const Args& args) {
  // SERVER TOKEN [GAME] [LIMIT] are positional, so LIMIT can only be given after a GAME; a LIMIT
  // of 0 passes the parse.
  if (args.size() < 2 || args.size() > 4) return 2;
  BuildQuery query;
  if (args.size() >= 3) query.game = args[2];
  if (args.size() == 4) {
    // An unparsable LIMIT leaves query.limit empty, and that empty optional is how the failure is
    // caught.
    query.limit = parse_u32(args[3]);
    if (!query.limit) {
      std::fprintf(stderr, "LIMIT must be a number from 0 to 4294967295\n");
      return 2;
    }
  }
  const Remote remote(args[0], args[1]);
  auto builds = remote.list_builds(query);
  if (!builds) return report(builds.error());
  std::printf("%s\n", json::write_compact(*builds).c_str());
  return 0;
}

// seed-chunks SERVER TOKEN COUNT SIZE: uploads COUNT random chunks of SIZE bytes, prints their ids.
int cmd_seed_chunks(const Args& args) {
  if (args.size() != 4) return 2;
  const auto count = parse_u32(args[2]);
  const auto size = parse_u32(args[3]);
  if (!count || !size) return 2;
  const Remote remote(args[0], args[1]);
  // The fixed seed makes the same COUNT and SIZE upload the same bytes, and so print the same ids,
  // on every run.
  std::mt19937_64 rng(42);
  std::vector<std::uint8_t> bytes(*size);
  for (std::uint32_t i = 0; i < *count; ++i) {
    // Each 64-bit draw keeps only its low byte; the id is taken from the filled bytes before they
    // are uploaded.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const ContentId id = content_id_of(bytes);
    // The first failed upload stops the loop; ids already printed stay on stdout.
    if (auto s = remote.put_chunk(id, bytes); !s) return report(s.error());
    std::printf("%s\n", id_to_hex(id).c_str());
  }
  return 0;
}

// pull-chunks SERVER TOKEN IDFILE [THREADS]: fetches every listed chunk once, on THREADS
// (default 8) threads sharing one Remote; prints the throughput.
int cmd_pull_chunks(const Args& args) {
  if (args.size() < 3 || args.size() > 4) return 2;
  std::uint32_t threads = 8;
  if (args.size() == 4) {
    const auto t = parse_u32(args[3]);
    // A THREADS of zero is refused along with unparsable text.
    if (!t || *t == 0) return 2;
    threads = *t;
  }
  std::vector<ContentId> ids;
  // If IDFILE cannot be opened, getline fails at once and the list stays empty, so the run reports
  // 0 chunks; blank lines are skipped.
  std::ifstream in(args[2]);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto id = id_from_hex(line);
    if (!id) {
      std::fprintf(stderr, "bad id %s: %s\n", line.c_str(), id.error().c_str());
      return 2;
    }
    ids.push_back(*id);
  }

  const Remote remote(args[0], args[1]);
  // Each next++ hands out a distinct index, so each line is fetched by exactly one thread; an id
  // listed twice is fetched twice.
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  // Once set, the other threads stop before their next fetch, though a fetch already running still
  // finishes.
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (std::uint32_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < ids.size() && !failed; i = next++) {
        auto chunk = remote.get_chunk(ids[i]);
        if (!chunk) {
          std::fprintf(stderr, "error: %s\n", chunk.error().display().c_str());
          failed = true;
          return;
        }
        bytes += chunk->size();
      }
    });
  }
  for (auto& t : pool) t.join();
  if (failed) return 1;
  // The time includes starting the threads; for example, 512 MiB in 4 s prints 128.0 MiB/s.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("chunks %zu bytes %llu seconds %.3f MiB/s %.1f\n", ids.size(),
              static_cast<unsigned long long>(bytes.load()), secs, static_cast<double>(bytes.load()) / secs / 1048576.0);
  return 0;
}

}  // namespace tavra::bench
