/*
 * Hiding a file is a no-op here: hide_file always succeeds.
 */
#include "tavra/platform/hidden_file.hpp"

namespace tavra::platform {

IoStatus hide_file(const std::filesystem::path& /*path*/) { return {}; }

}  // namespace tavra::platform
