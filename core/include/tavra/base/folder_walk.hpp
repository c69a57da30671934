#pragma once
// The one walk over the entries below a folder, which the scan, the folder measurement and
// the tree remover are built on. Every folder is entered through its parent's open handle
// without following a link, so no link ever leads the walk out of the tree. Walks with an
// explicit stack (one open folder per level of the current branch), so the depth of a tree
// costs no call stack. Blocks on the file system; no shared state.
//
// Entries that change under the walk: the walk looks at an entry only to learn what the
// listing did not say (its kind, or its size when measuring) and to open it as a folder.
//  - An entry that is gone when the walk looks at it was removed meanwhile: it is skipped,
//    not an error. One that the walk does not look at is visited as the listing named it.
//  - A folder that is no folder when the walk opens it (swapped for a link or a file) is
//    visited once more as what it is now; it is never entered.
// Every other failure to open, list or look at an entry ends the walk with the system's error.

#include <cstdint>
#include <functional>
#include <string_view>

#include "tavra/base/dir_handle.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/io_error.hpp"

namespace tavra {

// One entry met by the walk. Valid during the visit only.
struct WalkEntry {
  const DirHandle& folder;       // the open folder that holds the entry
  std::string_view folder_path;  // that folder's path below the top, "/"-joined; "" for the top
  std::string_view name;
  // Never unknown: the entry's own metadata where the walk read it, else the listing's.
  EntryKind kind = EntryKind::other;
  // Its size from its metadata, for an entry that is neither a folder nor a link when
  // measuring; 0 otherwise.
  std::uint64_t size = 0;
};

enum class WalkStep {
  next,   // go on with the next entry
  enter,  // walk into this entry as a folder (any kind: the walk opens it and finds out)
};

struct FolderVisitor {
  // Called for every entry below the top, "." and ".." never among them, in listing order
  // within a folder. A folder's listing is read whole before its first entry is visited, so
  // the visitor may remove what it meets without the listing skipping names.
  std::function<IoResult<WalkStep>(const WalkEntry&)> entry;
  // Called, when set, for every folder that was entered, once all its entries were visited
  // and its own handle closed; `parent` holds it under `name`. Not called for the top.
  std::function<IoStatus(const DirHandle& parent, std::string_view name)> leave;
};

struct WalkOptions {
  // Read the metadata of every entry that the listing says is neither a folder nor a link,
  // for its size (one query each: a listing here carries no sizes).
  bool measure = false;
};

// Visits everything below `top` (itself not visited). Stops at the visitor's first error and
// returns it.
IoStatus walk_folder(const DirHandle& top, const FolderVisitor& visitor, WalkOptions options = {});

}  // namespace tavra
