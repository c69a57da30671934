/*
 * Builds a Plan from a seed without touching disk: base_plan draws nested folders, a few large
 * pack files and lognormal loose files, mostly one segment each of their own stream; next_plan
 * copies a plan and edits files with splice, putting segments of fresh streams in place of or
 * between old ranges, so unchanged bytes still name their old stream and offset. Each plan's draws
 * come from one Xoshiro in a fixed order, so the same seed yields the same plan, and adding,
 * removing or reordering any draw changes everything after it.
 */
#include "plan.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "rng.hpp"

namespace tavra::workload {

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

constexpr const char* kDirWords[] = {"Content", "textures", "Audio", "maps", "Shaders", "ui",     "Meshes",
                                     "fx",      "Config",   "data",  "Locale", "scripts", "v2.1", "Anim"};
constexpr const char* kFileWords[] = {"rock", "Hero", "tree_02", "wall", "sky", "Door", "menu", "npc", "grass", "Bolt"};
struct Ext {
  const char* ext;
  ContentKind kind;
};
// The extension fixes a file's ContentKind, so name and bytes agree.
constexpr Ext kExts[] = {{".uasset", ContentKind::mixed}, {".dds", ContentKind::mixed}, {".bin", ContentKind::mixed},
                         {".wem", ContentKind::random},   {".ogg", ContentKind::random}, {".json", ContentKind::text},
                         {".txt", ContentKind::text},     {".lua", ContentKind::text},   {".ini", ContentKind::text}};

template <class T, std::size_t N>
const T& pick(Xoshiro& rng, const T (&items)[N]) {
  return items[rng.next() % N];
}

FileSpec make_file(std::string path, ContentKind kind, std::uint64_t size, std::uint64_t stream) {
  FileSpec f;
  f.path = std::move(path);
  f.kind = kind;
  // A zero-size file gets no segment at all.
  if (size > 0) f.segments.push_back(Segment{stream, 0, size});
  return f;
}

std::string loose_name(Xoshiro& rng, const std::vector<std::string>& dirs, std::uint64_t index, ContentKind& kind) {
  const Ext& ext = pick(rng, kExts);
  kind = ext.kind;
  // From base_plan, dirs already holds "Paks", so loose files can land there too.
  const std::string& dir = dirs[rng.next() % dirs.size()];
  return dir + "/" + pick(rng, kFileWords) + "_" + std::to_string(index) + ext.ext;
}

// Lognormal sizes scaled to sum to about `total`, none above `cap`; about 1% are tiny files
// of a few bytes, which take no part in the scaling.
std::vector<std::uint64_t> loose_sizes(Xoshiro& rng, std::size_t n, std::uint64_t total, std::uint64_t cap) {
  std::vector<double> raw(n);
  std::vector<bool> tiny(n);
  for (std::size_t i = 0; i < n; ++i) {
    raw[i] = std::exp(2.2 * rng.normal());
    tiny[i] = rng.chance(0.01);
    if (tiny[i]) raw[i] = 0;
  }
  // Scale, cap, and scale again what is left below the cap, so the sum stays near the total.
  double scale = static_cast<double>(total) / std::max(1e-9, std::accumulate(raw.begin(), raw.end(), 0.0));
  // Example: total 100, cap 40, raw 1, 1, 4: scale 16.7 puts the 4 at 66.7, capped to 40; then
  // scale 60 / 2 = 30 gives 30, 30, 40, summing to 100. Rounds repeat because a larger scale can
  // push more files over the cap.
  for (int round = 0; round < 50; ++round) {
    double capped = 0, free = 0;
    for (double r : raw) {
      if (r * scale >= static_cast<double>(cap)) {
        capped += static_cast<double>(cap);
      } else {
        free += r;
      }
    }
    // Every file is capped or tiny: nothing is left to scale.
    if (free <= 0) break;
    scale = std::max(0.0, static_cast<double>(total) - capped) / free;
  }
  std::vector<std::uint64_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Tiny files are 0 to 16 bytes.
    out[i] = tiny[i] ? rng.between(0, 16) : std::min<std::uint64_t>(cap, static_cast<std::uint64_t>(raw[i] * scale));
  }
  return out;
}

}  // namespace

std::uint64_t FileSpec::size() const {
  std::uint64_t n = 0;
  for (const auto& s : segments) n += s.len;
  return n;
}

void splice(FileSpec& file, std::uint64_t at, std::uint64_t remove, const std::vector<Segment>& insert) {
  std::vector<Segment> out;
  std::uint64_t pos = 0;
  bool inserted = false;
  const auto put_insert = [&] {
    if (inserted) return;
    for (const auto& s : insert) {
      if (s.len > 0) out.push_back(s);
    }
    inserted = true;
  };
  for (const auto& s : file.segments) {
    // Trace: one segment of stream s, len 100, spliced at 30 removing 20 with a 20-byte insert
    // gives s[0,30), the insert, then s[50,100): 100 bytes again.
    const std::uint64_t end = pos + s.len;
    // The part before the cut.
    if (pos < at) {
      const std::uint64_t keep = std::min(end, at) - pos;
      out.push_back(Segment{s.stream, s.offset, keep});
    }
    // The insert goes in once, after the first segment that reaches the cut; an empty file gets it
    // after the loop, and zero-length pieces are dropped.
    if (end >= at) put_insert();
    // The part after the removed range.
    const std::uint64_t resume = at + remove;
    if (end > resume) {
      // A segment wholly inside the removed range pushes nothing; one straddling its end keeps
      // only the tail.
      const std::uint64_t from = std::max(pos, resume);
      out.push_back(Segment{s.stream, s.offset + (from - pos), end - from});
    }
    pos = end;
  }
  put_insert();
  file.segments = std::move(out);
}

Plan base_plan(std::uint64_t total, std::uint64_t seed) {
  Xoshiro rng(mix(seed, 1));
  Plan plan;
  // File count grows with the square root of size: 4 GiB gives 3000 files and 120 folders, 64 MiB
  // gives 375 files and 15 folders, and 16 GiB or more hits the cap of 6000.
  const double scale = std::sqrt(static_cast<double>(total) / static_cast<double>(4 * kGiB));
  const auto n_files = static_cast<std::size_t>(std::clamp(3000.0 * scale, 24.0, 6000.0));
  const std::size_t n_dirs = std::max<std::size_t>(4, n_files / 25);

  // Nested folders: each below a random earlier one, at most five levels deep.
  std::vector<int> depth;
  for (std::size_t i = 0; i < n_dirs; ++i) {
    std::string name = std::string(pick(rng, kDirWords)) + "_" + std::to_string(i);
    // A parent always has a smaller index, so it is listed before its child.
    std::size_t parent = i == 0 ? 0 : rng.next() % i;
    if (i == 0 || depth[parent] >= 5 || rng.chance(0.2)) {
      plan.dirs.push_back(name);
      depth.push_back(1);
    } else {
      plan.dirs.push_back(plan.dirs[parent] + "/" + name);
      depth.push_back(depth[parent] + 1);
    }
  }

  // A handful of pack files holding close to half of the bytes.
  const std::uint64_t pack_bytes = total * 45 / 100;
  // One pack per 700 MiB, between 1 and 6: 4 GiB gives 5.
  const std::size_t n_packs = static_cast<std::size_t>(std::clamp<std::uint64_t>(total / (700 * kMiB), 1, 6));
  plan.dirs.push_back("Paks");
  // Each file made here takes the next stream number, so no two share bytes unless copied.
  std::uint64_t stream = mix(seed, 2);
  std::vector<double> weights(n_packs);
  for (auto& w : weights) w = 0.7 + 0.6 * rng.uniform();
  const double weight_sum = std::accumulate(weights.begin(), weights.end(), 0.0);
  for (std::size_t i = 0; i < n_packs; ++i) {
    const auto size = static_cast<std::uint64_t>(static_cast<double>(pack_bytes) * weights[i] / weight_sum);
    FileSpec f = make_file("Paks/pakchunk" + std::to_string(i) + "-Windows.pak", ContentKind::mixed, size, ++stream);
    f.pack = true;
    plan.files.push_back(std::move(f));
  }

  const std::uint64_t loose_total = total > pack_bytes ? total - pack_bytes : 0;
  // No loose file may exceed a twentieth of the loose bytes.
  const std::uint64_t cap = std::max<std::uint64_t>(loose_total / 20, 1);
  const auto sizes = loose_sizes(rng, n_files, loose_total, cap);
  for (std::size_t i = 0; i < n_files; ++i) {
    ContentKind kind;
    std::string path = loose_name(rng, plan.dirs, i, kind);
    const std::size_t first_loose = n_packs;
    // i > 8 guarantees at least nine loose files to copy from; the copy keeps the source's kind
    // and segments, so its bytes are identical.
    if (i > 8 && rng.chance(0.04) && sizes[i] < cap / 4) {
      // A copy of an earlier file under another name (never in place of one of the largest).
      FileSpec f = plan.files[first_loose + rng.next() % (plan.files.size() - first_loose)];
      f.path = std::move(path);
      plan.files.push_back(std::move(f));
      continue;
    }
    plan.files.push_back(make_file(std::move(path), kind, sizes[i], ++stream));
  }
  return plan;
}

Plan next_plan(const Plan& base, std::uint64_t seed) {
  Xoshiro rng(mix(seed, 3));
  std::uint64_t fresh = mix(seed, 4);
  const auto fresh_segment = [&](std::uint64_t len) { return std::vector<Segment>{Segment{++fresh, 0, len}}; };
  const auto random_len = [&](std::uint64_t lo, std::uint64_t hi) {
    // Log-uniform between lo and hi: lo 4 KiB, hi 256 KiB and a draw of 0.5 give 32 KiB.
    return static_cast<std::uint64_t>(static_cast<double>(lo) * std::pow(static_cast<double>(hi) / static_cast<double>(lo), rng.uniform()));
  };

  Plan next;
  next.dirs = base.dirs;
  std::vector<std::uint64_t> sizes;
  for (const auto& original : base.files) {
    FileSpec f = original;
    const std::uint64_t size = f.size();
    if (f.pack) {
      // Packs: a few in-place rewrites of up to a couple of MiB, a few insertions and deletions.
      for (int k = 0; k < 4; ++k) {
        // The length is clipped to the current size and the start drawn so the range stays inside
        // the file.
        const std::uint64_t len = std::min(f.size(), random_len(256 << 10, 3 * kMiB));
        splice(f, rng.between(0, f.size() - len), len, fresh_segment(len));
      }
      for (int k = 0; k < 2; ++k) splice(f, rng.between(0, f.size()), 0, fresh_segment(random_len(4 << 10, 256 << 10)));
      for (int k = 0; k < 2; ++k) {
        const std::uint64_t len = std::min(f.size(), random_len(4 << 10, 256 << 10));
        splice(f, rng.between(0, f.size() - len), len, {});
      }
      next.files.push_back(std::move(f));
      continue;
    }
    // Sizes of all loose files, removed ones included, feed the sizes of new files.
    sizes.push_back(size);
    const double roll = rng.uniform();
    if (roll < 0.015) continue;  // removed
    // Rolls: under 1.5% removed, then 2% rewritten, 1% with an insertion, 1% with a deletion, the
    // rest unchanged; an empty file whose roll asks for a rewrite gets an insertion instead.
    if (roll < 0.035 && size > 0) {
      // Rewritten in place: up to half of the file, at most 2 MiB.
      const std::uint64_t len = std::max<std::uint64_t>(1, std::min<std::uint64_t>(2 * kMiB, size / 2 + 1));
      const std::uint64_t len2 = std::min(len, size);
      splice(f, rng.between(0, size - len2), len2, fresh_segment(len2));
    } else if (roll < 0.045) {
      splice(f, rng.between(0, size), 0, fresh_segment(random_len(1, 64 << 10)));
    } else if (roll < 0.055 && size > 0) {
      const std::uint64_t len = std::min(size, random_len(1, 64 << 10));
      splice(f, rng.between(0, size - len), len, {});
    }
    next.files.push_back(std::move(f));
  }

  // New files, sized like existing ones.
  const std::size_t added = std::max<std::size_t>(1, sizes.size() * 15 / 1000);
  for (std::size_t i = 0; i < added && !sizes.empty(); ++i) {
    // Each new file takes an existing size scaled by 0.5 to 1.5 and its own fresh stream.
    const std::uint64_t size = static_cast<std::uint64_t>(static_cast<double>(sizes[rng.next() % sizes.size()]) * (0.5 + rng.uniform()));
    const Ext& ext = pick(rng, kExts);
    const std::string& dir = next.dirs[rng.next() % next.dirs.size()];
    next.files.push_back(make_file(dir + "/new_" + std::to_string(i) + ext.ext, ext.kind, size, ++fresh));
  }
  return next;
}

}  // namespace tavra::workload
