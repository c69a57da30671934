#include "written_objects.hpp"

#include <optional>

#include "tavra/base/file_system.hpp"

namespace tavra {

void WrittenObjects::add(const std::filesystem::path& object) {
  auto opened = open_for_reading(path_text(object));
  if (!opened) return;
  UniqueFd fd = std::move(*opened);
  start_write_back(fd);
  std::optional<UniqueFd> done;
  {
    std::lock_guard lock(mutex_);
    in_flight_.push_back(std::move(fd));
    if (in_flight_.size() > kInFlight) {
      done.emplace(std::move(in_flight_.front()));
      in_flight_.pop_front();
    }
  }
  if (done) {
    // Waits for the write-back started earlier: only clean pages can be dropped.
    drop_from_cache(*done);
  }
}

}  // namespace tavra
