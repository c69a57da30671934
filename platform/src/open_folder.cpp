/*
 * Shows a folder by starting xdg-open detached with a reporting pipe, then turns the wait status
 * read back from that pipe into success or a described failure.
 */
#include "tavra/platform/open_folder.hpp"

#include <sys/wait.h>

#include <string>

#include "tavra/platform/detached_process.hpp"

namespace tavra::platform {

IoResult<UniqueFd> open_folder(const std::filesystem::path& path) {
  return start_detached_reporting("xdg-open", {path.string()});
}

IoStatus folder_shown(const UniqueFd& end) {
  IoResult<int> status = wait_detached_end(end);
  if (!status) return fail(std::move(status.error()));
  // A signal-ended or non-zero exit fails; any other status succeeds.
  if (WIFSIGNALED(*status)) return fail_other("xdg-open was ended by signal " + std::to_string(WTERMSIG(*status)));
  if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
    return fail_other("xdg-open exited with status " + std::to_string(WEXITSTATUS(*status)));
  }
  return {};
}

}  // namespace tavra::platform
