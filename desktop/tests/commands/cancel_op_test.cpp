// cancel_op through the dispatcher.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/start_session.hpp"
#include "session_commands.hpp"
#include "tavra/op_handle.hpp"

namespace tavra::desktop::testing {
namespace {

using CancelOp = SessionCommands;

TEST_F(CancelOp, CancelOpSetsTheFlagOfTheRunningOperationOnly) {
  EXPECT_EQ(answer("cancel_op"), "null");  // nothing runs: nothing to cancel
  auto op = std::make_shared<OpHandle>();
  *state_.op.lock() = op;
  EXPECT_FALSE(op->cancelled());  // an earlier cancel does not reach a later operation
  EXPECT_EQ(answer("cancel_op"), "null");
  EXPECT_TRUE(op->cancelled());
  EXPECT_EQ(*state_.op.lock(), op);  // the operation frees its slot itself
}

TEST_F(CancelOp, CancelOpNeedsOnlyTheOperationLock) {
  poison(state_.session);
  EXPECT_EQ(answer("cancel_op"), "null");
  poison(state_.op);
  EXPECT_EQ(answer("cancel_op"), "error: operation lock poisoned");
}

}  // namespace
}  // namespace tavra::desktop::testing
