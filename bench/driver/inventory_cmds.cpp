// tavra-bench stats / prune KEEP [--dry-run] / share OLD NEW: the store's totals, its pruning
// and how much two stored builds share, on the store at TAVRA_STORE (else <home>/.tavra), each
// printed as one compact JSON object. KEEP is how many of the newest manifests survive, with
// the chunks they reference.

#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <unordered_set>

#include "commands.hpp"
#include "store_access.hpp"
#include "tavra/inventory.hpp"

namespace tavra::bench {
namespace {

}  // namespace

int cmd_stats(const Args& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: tavra-bench stats\n");
    return 2;
  }
  auto store = open_store();
  if (!store) return report_error(store.error());
  auto s = stats(*store);
  if (!s) return report_error(s.error());
  std::printf("%s\n", json::write_compact(*s).c_str());
  return 0;
}

int cmd_prune(const Args& args) {
  std::uint64_t keep = 0;
  bool dry_run = false;
  bool have_keep = false;
  bool bad = false;
  for (const auto& a : args) {
    if (a == "--dry-run") {
      dry_run = true;
    } else if (!have_keep) {
      const char* end = a.data() + a.size();
      auto [ptr, ec] = std::from_chars(a.data(), end, keep);
      have_keep = true;
      bad = ec != std::errc() || ptr != end || a.empty();
    } else {
      bad = true;
    }
  }
  if (!have_keep || bad) {
    std::fprintf(stderr, "usage: tavra-bench prune KEEP [--dry-run]   (KEEP: newest manifests to keep)\n");
    return 2;
  }
  auto store = open_store();
  if (!store) return report_error(store.error());
  auto report = prune(*store, keep, dry_run);
  if (!report) return report_error(report.error());
  std::printf("%s\n", json::write_compact(*report).c_str());
  return 0;
}

// tavra-bench share OLD_ID NEW_ID: how many of NEW's chunk references OLD also has, and how
// many distinct chunks NEW adds; both manifests are read from the store.
int cmd_share(const Args& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: tavra-bench share OLD_ID NEW_ID\n");
    return 2;
  }
  auto store = open_store();
  if (!store) return report_error(store.error());
  std::vector<Manifest> manifests;
  for (const auto& text : args) {
    auto id = id_from_hex(text);
    if (!id) return report_error(io_other(id.error()));
    auto m = store->load_manifest(*id);
    if (!m) return report_error(m.error());
    manifests.push_back(std::move(*m));
  }
  std::unordered_set<ContentId> old_ids, added;
  for (const auto& f : manifests[0]) {
    for (const auto& c : f.chunks) old_ids.insert(c.id);
  }
  std::uint64_t refs = 0, shared = 0;
  for (const auto& f : manifests[1]) {
    for (const auto& c : f.chunks) {
      ++refs;
      if (old_ids.contains(c.id)) {
        ++shared;
      } else {
        added.insert(c.id);
      }
    }
  }
  std::printf("{\"refs\":%" PRIu64 ",\"shared\":%" PRIu64 ",\"new_chunks\":%zu}\n", refs, shared, added.size());
  return 0;
}

}  // namespace tavra::bench
