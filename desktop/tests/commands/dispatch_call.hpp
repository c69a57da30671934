#pragma once
// Calls dispatch_command the way the host does, on a home folder of the test's own, and keeps
// what came back.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "commands/dispatch.hpp"
#include "recording_app_handle.hpp"
#include "tavra/testing/scoped_env.hpp"
#include "tavra/testing/temp_folder.hpp"

namespace tavra::desktop::testing {

using ::tavra::testing::ScopedEnv;

namespace fs = std::filesystem;

struct CallOutcome {
  bool known = false;
  bool answered_at_return = false;  // the answer was given before dispatch_command returned
  std::shared_future<CommandResult> answer;
  std::shared_ptr<std::thread::id> answered_on = std::make_shared<std::thread::id>();  // set before the answer

  // Waits for the answer (generously: this only stops a broken test from hanging).
  CommandResult result() const {
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      return tl::unexpected(std::string("test: no answer"));
    }
    return answer.get();
  }
};

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() { fs::create_directories(home_); }
  ~DispatchTest() override { fs::remove_all(home_); }

  CallOutcome call(std::string_view name, std::string args = "{}") {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    CallOutcome out;
    out.answer = promise->get_future().share();
    Responder responder([promise, on = out.answered_on](CommandResult r) {
      *on = std::this_thread::get_id();
      promise->set_value(std::move(r));
    });
    out.known = dispatch_command(context_, name, std::move(args), responder);
    out.answered_at_return = responder.answered();
    return out;
  }

  Session live() { return *copy_session(state_); }
  fs::path dot_tavra() const { return home_ / ".tavra"; }

  // Sets the poison mark of a lock for good, as a failing holder would.
  template <class T>
  static void poison(PoisonMutex<T>& mutex) {
    try {
      auto guard = mutex.lock();
      throw 1;
    } catch (int) {
    }
  }

  ::tavra::testing::TempFolder temp_{"tavra-dispatch"};
  fs::path home_ = temp_.path();
  ScopedEnv profile_{"USERPROFILE", home_.string()};
  ScopedEnv store_{"TAVRA_STORE", (home_ / "store").string()};
  AppState state_;
  Runtime runtime_;
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  CommandContext context_{runtime_, state_, app_};
};

}  // namespace tavra::desktop::testing
