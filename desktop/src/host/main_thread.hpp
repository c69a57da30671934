#pragma once
// Handing work to the GTK main loop from any thread.

#include <functional>

namespace tavra::desktop {

// Runs `job` on the main loop's thread at its next turn, never inline, so the caller's locks
// and stack are gone by then. Thread-safe, never blocks. A job posted after the loop stopped
// for good never runs.
void post_to_main(std::function<void()> job);

}  // namespace tavra::desktop
