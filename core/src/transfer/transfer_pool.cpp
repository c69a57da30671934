#include "transfer_pool.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "tavra/base/first_error.hpp"

namespace tavra::detail {

namespace {

struct Piece {
  std::size_t next = 0;  // first unstarted job
  std::size_t end = 0;
};

class Pieces {
 public:
  Pieces(std::size_t jobs, int threads) : pieces_(static_cast<std::size_t>(threads)) {
    const std::size_t t = pieces_.size();
    for (std::size_t i = 0; i < t; ++i) pieces_[i] = {jobs * i / t, jobs * (i + 1) / t};
  }

  // The next job for thread `t`: its own piece first, else half of the largest other piece.
  std::optional<std::size_t> take(std::size_t t) {
    std::lock_guard lock(mu_);
    Piece& own = pieces_[t];
    if (own.next == own.end) {
      Piece* victim = nullptr;
      for (auto& p : pieces_) {
        if (p.end - p.next > 0 && (victim == nullptr || p.end - p.next > victim->end - victim->next)) victim = &p;
      }
      if (victim == nullptr) return std::nullopt;
      const std::size_t remaining = victim->end - victim->next;
      const std::size_t mid = victim->next + remaining / 2;
      own = {mid, victim->end};
      victim->end = mid;
    }
    return own.next++;
  }

  // A failed job ends its piece: nothing more of it starts.
  void stop(std::size_t t) {
    std::lock_guard lock(mu_);
    pieces_[t].next = pieces_[t].end;
  }

 private:
  std::mutex mu_;
  std::vector<Piece> pieces_;
};

}  // namespace

IoResult<std::uint64_t> run_on_transfer_pool(const std::vector<ContentId>& ids, const ChunkJob& job) {
  Pieces pieces(ids.size(), kTransferThreads);
  std::atomic<std::uint64_t> bytes{0};
  FirstError failure;  // the failure that comes first in list order

  // A job that throws fails like one that returns its error: nothing may leave a std::thread.
  auto run = [&](std::size_t i) -> IoResult<std::uint64_t> {
    try {
      return job(ids[i]);
    } catch (const std::exception& e) {
      return fail_other(std::string("transfer worker failed: ") + e.what());
    } catch (...) {
      return fail_other("transfer worker failed");
    }
  };

  auto worker = [&](std::size_t t) {
    while (auto i = pieces.take(t)) {
      auto moved = run(*i);
      if (moved) {
        bytes.fetch_add(*moved);
        continue;
      }
      pieces.stop(t);
      failure.record(std::move(moved.error()), *i);
      // This thread is done: helping the others would only start more of what just failed
      // (a server that stopped answering takes each attempt its whole time limit).
      return;
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(kTransferThreads);
  std::optional<IoError> start_failure;
  for (int t = 0; t < kTransferThreads; ++t) {
    try {
      pool.emplace_back(worker, static_cast<std::size_t>(t));
    } catch (const std::system_error& e) {
      // The threads already started finish the list between them.
      if (pool.empty()) start_failure = io_other(std::string("transfer pool: ") + e.what());
      break;
    }
  }
  for (auto& th : pool) th.join();
  if (start_failure) return fail(std::move(*start_failure));
  if (auto err = failure.take()) return fail(std::move(*err));
  return bytes.load();
}

}  // namespace tavra::detail
