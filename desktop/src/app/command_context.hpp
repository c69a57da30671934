#pragma once
// What every command is given first, besides its arguments.

#include <memory>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/runtime.hpp"

namespace tavra::desktop {

// Plain references and a shared handle: cheap to copy, so a task holds its own copy. The three
// outlive every task started through it (start-up keeps them until the process ends).
struct CommandContext {
  Runtime& runtime;
  AppState& state;
  std::shared_ptr<AppHandle> app;  // progress events of fetch, stage and publish
};

}  // namespace tavra::desktop
