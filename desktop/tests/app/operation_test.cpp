// The operation slot: claim and release, progress events, cancellation and poison marks.

#include "app/operation.hpp"

#include <gtest/gtest.h>

#include "recording_app_handle.hpp"

namespace tavra::desktop {
namespace {

using testing::RecordingAppHandle;
using Text = tl::expected<std::string, std::string>;

TEST(Operation, JobValueIsTheAnswerAndTheSlotIsFreedAfterwards) {
  Runtime rt(Runtime::Sizes{2, 2});
  AppState state;
  auto app = std::make_shared<RecordingAppHandle>();
  auto command = [&]() -> asio::awaitable<CommandResult> {
    co_return co_await run_operation(rt, app, state, "chunk",
                                     [](std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>) { return Text("done"); });
  };
  EXPECT_EQ(run_and_wait(rt, command()), CommandResult("done"));
  EXPECT_EQ(operation_running(state), (tl::expected<bool, std::string>(false)));
  EXPECT_TRUE(testing::wait_until_sole_owner(app));
}

}  // namespace
}  // namespace tavra::desktop
