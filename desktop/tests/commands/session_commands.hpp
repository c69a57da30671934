#pragma once
// The dispatcher over a session the test sets, for the commands that answer at once: what each
// answers, changes and writes.

#include <string>
#include <string_view>

#include "dispatch_call.hpp"

namespace tavra::desktop::testing {

inline const LocalTarget kLive{"Space Game", "win64", "live", "/b/Space_Game/win64/live", "0123abcd"};

class SessionCommands : public DispatchTest {
 protected:
  void set_session(Session s) { *state_.session.lock() = std::move(s); }

  std::string answer(std::string_view name, std::string args = "{}") {
    CallOutcome out = call(name, std::move(args));
    EXPECT_TRUE(out.answered_at_return) << name;
    CommandResult r = out.result();
    return r ? *r : "error: " + r.error().text;
  }
};

}  // namespace tavra::desktop::testing
