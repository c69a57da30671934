#include "app/operation.hpp"

#include <chrono>
#include <exception>
#include <thread>

namespace tavra::desktop {

namespace {

constexpr auto tick_interval = std::chrono::milliseconds(150);

std::string current_phase(const ProgressTicker& ticker) {
  auto label = ticker.phase->lock();
  if (!label) return ticker.initial_phase;
  return *label;
}

// Empties the slot unless its lock is poisoned, in which case it is left as it is.
void free_slot(AppState& state) {
  if (auto slot = state.op.lock()) slot->reset();
}

}  // namespace

void progress_ticker(ProgressTicker ticker) {
  while (ticker.running->load()) {
    try {
      OpProgress progress;
      progress.phase = current_phase(ticker);
      progress.done = ticker.op->done.load();
      progress.total = ticker.op->total.load();
      ticker.app->emit("op-progress", json::write_compact(progress));
    } catch (...) {
      // A failed emit is ignored; the next tick tries again.
    }
    std::this_thread::sleep_for(tick_interval);
  }
}

namespace detail {

RunningOperation::RunningOperation(AppState& state, std::shared_ptr<OpHandle> op, std::shared_ptr<PhaseCell> phase,
                                   std::shared_ptr<std::atomic<bool>> running)
    : state_(state), op_(std::move(op)), phase_(std::move(phase)), running_(std::move(running)) {}

RunningOperation::~RunningOperation() {
  running_->store(false);
  if (claimed_) free_slot(state_);
}

tl::expected<std::unique_ptr<RunningOperation>, std::string> begin_operation(std::shared_ptr<AppHandle> app,
                                                                             AppState& state,
                                                                             std::string initial_phase) {
  // Everything that can fail to allocate is made before the claim, so a claimed slot is always
  // freed again by `claim`.
  auto op = std::make_shared<OpHandle>();
  auto phase = std::make_shared<PhaseCell>(initial_phase);
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto claim = std::make_unique<RunningOperation>(state, op, phase, running);
  {
    auto slot = state.op.lock();
    if (!slot) return tl::unexpected(std::string(operation_lock_poisoned));
    if (*slot) return tl::unexpected(std::string(another_operation_running));
    *slot = op;
    claim->mark_claimed();
  }
  try {
    ProgressTicker ticker{std::move(app), running, phase, std::move(initial_phase), op};
    std::thread(progress_ticker, std::move(ticker)).detach();
  } catch (const std::exception& e) {
    // `claim` frees the slot again on the way out.
    return tl::unexpected(std::string("could not start the progress thread: ") + e.what());
  }
  return claim;
}

}  // namespace detail

}  // namespace tavra::desktop
