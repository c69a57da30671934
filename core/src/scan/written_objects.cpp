#include "written_objects.hpp"

#include <fcntl.h>

#include <optional>

namespace tavra {

void WrittenObjects::add(const std::filesystem::path& object) {
  UniqueFd fd(::open(object.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return;
  ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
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
    // Only clean pages are dropped: wait for the write-back started earlier, then drop.
    ::sync_file_range(done->get(), 0, 0,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(done->get(), 0, 0, POSIX_FADV_DONTNEED);
  }
}

}  // namespace tavra
