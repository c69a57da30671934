#pragma once
// Writing a build into a swap folder held open as a handle: every folder is walked into and
// every file created by name below it, never through a link, and a file is only ever created
// new, so a name the file system already holds (a repeat that a case-insensitive or normalising
// mount sees, or anything planted there) fails instead of being written twice.

#include <filesystem>
#include <span>

#include "materialize.hpp"
#include "tavra/base/dir_handle.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/checkout_marker.hpp"
#include "tavra/manifest.hpp"
#include "tavra/op_handle.hpp"
#include "tavra/store.hpp"

namespace tavra {

// materialize_files into an open swap folder, found at `swap_path` (named in messages); see
// materialize.hpp.
IoStatus materialize_into(const Store& store, const DirHandle& swap_folder, const std::filesystem::path& swap_path,
                          std::span<const FileEntry> files, OpHandle& op);

// Creates the marker file new in the open swap folder at `swap_path`. A name the folder
// already holds fails with "manifest names one file twice: .tavra-checkout.json".
IoStatus write_checkout_marker_into(const DirHandle& swap_folder, const std::filesystem::path& swap_path,
                                    const CheckoutMarker& marker);

// The error for a file that could not be created new because `name` exists in `dir`: a
// regular file there is "manifest names one file twice: {shown}", a folder the system's "Is a
// directory", anything else (a link) the creation's own error `err`.
IoError name_taken_error(const DirHandle& dir, const std::string& name, const std::string& shown, IoError err);

}  // namespace tavra
