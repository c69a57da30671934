#include "tavra/base/folder_walk.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavra {

namespace {

// A folder being walked: its listing was read whole before its first entry was visited.
struct Frame {
  DirHandle dir;
  std::string name;  // its name in the folder below it on the stack (or in the top)
  std::string path;  // below the top
  std::vector<DirEntry> entries;
  std::size_t next = 0;
};

// Removed meanwhile.
bool gone(const IoError& e) { return e.os_code == ENOENT; }
// What opening a link or a file as a folder fails with.
bool not_a_folder(const IoError& e) { return e.os_code == ELOOP || e.os_code == ENOTDIR; }

std::uint64_t size_to_report(const FileInfo& info, bool measure) {
  if (!measure || info.kind == EntryKind::folder || info.kind == EntryKind::link) return 0;
  return info.size;
}

// What the walk needs to know of a listed entry: the listing's kind when that says enough,
// else the entry's metadata; none when it is gone.
IoResult<std::optional<FileInfo>> look_at(const DirHandle& dir, const DirEntry& listed, bool measure) {
  const bool sized = listed.kind == EntryKind::folder || listed.kind == EntryKind::link;
  if (listed.kind != EntryKind::unknown && (!measure || sized)) return FileInfo{listed.kind, 0, 0};
  auto info = dir.entry_info(listed.name);
  if (!info) {
    if (gone(info.error())) return std::nullopt;
    return fail(std::move(info.error()));
  }
  return *info;
}

// Visits one listed entry; the folder to walk next when the visitor enters it.
IoResult<std::optional<Frame>> meet(const DirHandle& here, const std::string& path, const DirEntry& listed,
                                    const FolderVisitor& visitor, bool measure) {
  auto seen = look_at(here, listed, measure);
  if (!seen) return fail(std::move(seen.error()));
  if (!*seen) return std::nullopt;
  FileInfo info = **seen;
  for (int visit = 0;; ++visit) {
    auto step = visitor.entry(WalkEntry{here, path, listed.name, info.kind, size_to_report(info, measure)});
    if (!step) return fail(std::move(step.error()));
    if (*step == WalkStep::next) return std::nullopt;
    auto dir = here.open_folder(listed.name);
    if (dir) {
      auto entries = dir->entries();
      if (!entries) return fail(std::move(entries.error()));
      std::string child = path.empty() ? listed.name : path + "/" + listed.name;
      return Frame{std::move(*dir), listed.name, std::move(child), std::move(*entries)};
    }
    if (gone(dir.error())) return std::nullopt;
    // Met once more as what it is now; a second refusal, or a folder again, is the error.
    if (!not_a_folder(dir.error()) || visit > 0) return fail(std::move(dir.error()));
    auto now = here.entry_info(listed.name);
    if (!now) {
      if (gone(now.error())) return std::nullopt;
      return fail(std::move(now.error()));
    }
    if (now->kind == EntryKind::folder) return fail(std::move(dir.error()));
    info = *now;
  }
}

}  // namespace

IoStatus walk_folder(const DirHandle& top, const FolderVisitor& visitor, WalkOptions options) {
  auto listed = top.entries();
  if (!listed) return fail(std::move(listed.error()));
  std::vector<DirEntry> top_entries = std::move(*listed);
  std::size_t top_next = 0;
  const std::string top_path;
  std::vector<Frame> stack;
  for (;;) {
    Frame* frame = stack.empty() ? nullptr : &stack.back();
    const std::vector<DirEntry>& entries = frame != nullptr ? frame->entries : top_entries;
    std::size_t& next = frame != nullptr ? frame->next : top_next;
    if (next == entries.size()) {
      if (frame == nullptr) return {};
      const std::string name = std::move(frame->name);
      stack.pop_back();  // closes the folder before the visitor hears it is done
      if (visitor.leave) {
        const DirHandle& parent = stack.empty() ? top : stack.back().dir;
        if (auto ok = visitor.leave(parent, name); !ok) return ok;
      }
      continue;
    }
    const DirEntry& entry = entries[next++];
    auto child = meet(frame != nullptr ? frame->dir : top, frame != nullptr ? frame->path : top_path, entry,
                      visitor, options.measure);
    if (!child) return fail(std::move(child.error()));
    if (*child) stack.push_back(std::move(**child));  // `frame` and `entry` are not used after this
  }
}

}  // namespace tavra
