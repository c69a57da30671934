#include "tavra/platform/open_folder.hpp"

#include "tavra/platform/detached_process.hpp"

namespace tavra::platform {

IoStatus open_folder(const std::filesystem::path& path) { return start_detached("xdg-open", {path.string()}); }

}  // namespace tavra::platform
