#pragma once
// fetch, stage and publish driven through the command functions: a test build server on
// 127.0.0.1, real stores under temporary home folders, a recording application handle per run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/operation.hpp"
#include "app/runtime.hpp"
#include "commands/fetch.hpp"
#include "commands/publish.hpp"
#include "commands/stage.hpp"
#include "recording_app_handle.hpp"
#include "tavra/json.hpp"
#include "tavra/testing/fake_server.hpp"
#include "tavra/testing/scoped_env.hpp"
#include "tavra/testing/splitmix64.hpp"
#include "tavra/testing/temp_folder.hpp"
#include "test_server.hpp"

namespace tavra::desktop::testing {

using ::tavra::testing::ScopedEnv;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kMiB = 1024 * 1024;

inline void write_file(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline Bytes random_bytes(std::uint64_t seed, std::size_t size) { return ::tavra::testing::splitmix64_bytes(seed, size); }

// Every file below `dir` by relative path, skipping names that start with "." (the marker).
inline std::map<std::string, Bytes> folder_contents(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[fs::relative(it->path(), dir).generic_string()] = read_file(it->path());
  }
  return out;
}

// The text of a command's JSON string answer.
inline std::string answer_text(const CommandResult& result) {
  auto text = json::read<std::string>(*result);
  EXPECT_TRUE(text.has_value()) << *result;
  return text ? *text : std::string();
}

// The environment that places the store and desktop.json, restored after the test.
struct HomeEnv {
  ScopedEnv home{"HOME", std::nullopt};
  ScopedEnv profile{"USERPROFILE", std::nullopt};
  ScopedEnv store{"TAVRA_STORE", std::nullopt};
};

struct StageAnswer {
  std::string build_id;
  std::uint64_t files = 0, bytes = 0, chunks = 0;
  TransferPlan plan;
};

// One finished run of a command with the events it sent.
struct Answered {
  CommandResult result;
  std::shared_ptr<RecordingAppHandle> app;
  std::chrono::steady_clock::time_point answered_at = std::chrono::steady_clock::now();
};

// The "op-progress" events of one run: phases only in the given order, done never above total.
// A slowed run (its first phase held up by the server) must have sent its first event in that
// phase, before it answered; a quick one may have passed its first phase before the progress
// thread got to run.
inline void expect_progress(const Answered& run, const std::vector<std::string>& phases, bool slowed = false) {
  const auto events = run.app->events_named("op-progress");
  if (slowed) {
    ASSERT_FALSE(events.empty());
    EXPECT_LT(events.front().at, run.answered_at);
  }
  std::size_t k = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    auto p = json::read<OpProgress>(events[i].payload);
    ASSERT_TRUE(p.has_value()) << events[i].payload;
    if (i == 0 && slowed) {
      EXPECT_EQ(p->phase, phases.front());
    }
    while (k < phases.size() && phases[k] != p->phase) ++k;
    ASSERT_LT(k, phases.size()) << "phase out of order: " << events[i].payload;
    EXPECT_LE(p->done, p->total) << events[i].payload;
  }
}

class TransferCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = start_test_server(dir_ / "server", {{"tok", "tester"}});
    ASSERT_TRUE(server_);
    use_home("publisher");
    state_ = std::make_unique<AppState>(Session{server_->url(), "tok", (dir_ / "builds").string(), "Space Game", {}});
  }

  void TearDown() override {
    rt_.reset();  // waits for running jobs
    server_.reset();
  }

  // Switches the home folder (store and desktop.json) to dir_/name: one machine per name.
  // Only between commands, while no job reads the environment.
  fs::path use_home(const std::string& name) {
    const fs::path home = dir_ / name;
    fs::create_directories(home);
    home_env_.emplace("HOME", home.string());
    return home;
  }
  fs::path store_dir(const std::string& home) const { return dir_ / home / ".tavra"; }

  std::future<CommandResult> start(asio::awaitable<CommandResult> task) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    rt_->start(std::move(task), [promise](CommandResult r) { promise->set_value(std::move(r)); });
    return future;
  }

  // Waits for a started command. Generous: the limit only keeps a broken test from hanging.
  static Answered wait(std::future<CommandResult>& future, std::shared_ptr<RecordingAppHandle> app) {
    if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready)
      return {tl::unexpected(std::string("test: the command never answered")), app};
    auto result = future.get();
    return {std::move(result), app};
  }

  Answered run_fetch(FetchRequest request) {
    auto app = std::make_shared<RecordingAppHandle>();
    auto result = run_and_wait(*rt_, fetch(context(app), std::move(request)));
    return {std::move(result), app};
  }
  Answered run_stage(const fs::path& dir) {
    auto app = std::make_shared<RecordingAppHandle>();
    auto result = run_and_wait(*rt_, stage(context(app), dir.string()));
    return {std::move(result), app};
  }
  Answered run_publish(PublishRequest request) {
    auto app = std::make_shared<RecordingAppHandle>();
    auto result = run_and_wait(*rt_, publish(context(app), std::move(request)));
    return {std::move(result), app};
  }

  static PublishRequest publish_request(const std::string& id, const std::string& stream = "") {
    PublishRequest r;
    r.build_id = id;
    r.platform = "win64";
    r.stream = stream;
    return r;
  }

  static StageAnswer parse_stage(const CommandResult& result) {
    StageAnswer out;
    auto doc = json::read<json::Value>(*result);
    EXPECT_TRUE(doc.has_value()) << *result;
    if (!doc) return out;
    auto num = [](const json::Value* v) { return v ? v->uint_value : 0; };
    if (const json::Value* id = doc->find("buildId")) out.build_id = id->text;
    out.files = num(doc->find("files"));
    out.bytes = num(doc->find("bytes"));
    out.chunks = num(doc->find("chunks"));
    if (const json::Value* plan = doc->find("plan")) {
      out.plan = {num(plan->find("total_chunks")), num(plan->find("missing_chunks")), num(plan->find("total_bytes")),
                  num(plan->find("missing_bytes"))};
    }
    return out;
  }

  // Stages `dir` and publishes it to `stream` with no other options; returns the build id.
  std::string stage_and_publish(const fs::path& dir, const std::string& stream = "main") {
    Answered staged = run_stage(dir);
    EXPECT_TRUE(staged.result.has_value()) << staged.result.error().text;
    if (!staged.result) return {};
    const std::string id = parse_stage(staged.result).build_id;
    Answered published = run_publish(publish_request(id, stream));
    EXPECT_TRUE(published.result.has_value()) << published.result.error().text;
    return id;
  }

  // Chunk ids of the requests to /chunks/ with this method.
  std::set<std::string> chunk_requests(const std::string& method) const {
    std::set<std::string> ids;
    for (const auto& r : server_->requests())
      if (r.method == method && r.path.starts_with("/chunks/")) ids.insert(r.path.substr(8));
    return ids;
  }

  // Polls `done` until true; false after a generous limit (never a timing assertion).
  template <class Pred>
  static bool wait_until(Pred done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The running operation's handle, or nullptr.
  std::shared_ptr<OpHandle> running_op() {
    auto slot = state_->op.lock();
    return slot ? *slot : nullptr;
  }

  Session session() { return *copy_session(*state_); }
  CommandContext context(std::shared_ptr<AppHandle> app) { return {*rt_, *state_, std::move(app)}; }

  ::tavra::testing::TempFolder temp_{"tavra-commands"};
  fs::path dir_ = temp_.path();
  std::unique_ptr<::tavra::testing::FakeServer> server_;
  HomeEnv env_;
  std::optional<ScopedEnv> home_env_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Runtime> rt_ = std::make_unique<Runtime>();
};

}  // namespace tavra::desktop::testing
