#pragma once
// Test side of the fake `p4`: puts it first on PATH, writes its scenario, reads its log.
// Not thread-safe (it changes the environment); one per test.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_p4_format.hpp"
#include "tavra/testing/scoped_env.hpp"

namespace tavra::desktop::testing {

using ::tavra::testing::ScopedEnv;

// One answer of the fake: the run whose arguments equal `args` gets it.
struct P4Rule {
  std::vector<std::string> args;
  int exit_code = 0;
  std::string out;
  std::string err;
  bool hang = false;          // write out/err, then never exit
  std::size_t filler = 0;     // bytes of filler lines on both streams before out/err
};

inline P4Rule p4_ok(std::vector<std::string> args, std::string out = "") {
  return {std::move(args), 0, std::move(out), "", false, 0};
}
inline P4Rule p4_fails(std::vector<std::string> args, std::string err = "") {
  return {std::move(args), 1, "", std::move(err), false, 0};
}

class FakeP4 {
 public:
  // `folder`: where the scenario and the log live (exists). P4PORT and P4USER start unset.
  explicit FakeP4(const std::filesystem::path& folder)
      : scenario_(folder / "p4-scenario"),
        log_(folder / "p4-log"),
        path_("PATH", std::string(TAVRA_FAKE_P4_DIR) + ":" + current_path_value()),
        scenario_env_("TAVRA_FAKE_P4_SCENARIO", scenario_.string()),
        log_env_("TAVRA_FAKE_P4_LOG", log_.string()) {
    set_rules({});
  }

  void set_rules(const std::vector<P4Rule>& rules) {
    std::ofstream out(scenario_, std::ios::binary | std::ios::trunc);
    for (const P4Rule& r : rules) {
      std::vector<std::string> fields = {r.hang ? "hang" : std::to_string(r.exit_code), std::to_string(r.filler),
                                         r.out, r.err};
      fields.insert(fields.end(), r.args.begin(), r.args.end());
      out << join_fields(fields) << "\n";
    }
  }

  // The argument lists of every run so far, in order.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(log_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) runs.push_back(split_fields(line));
    return runs;
  }

  void clear_runs() { std::filesystem::remove(log_); }

 private:
  static std::string current_path_value() {
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
  }

  std::filesystem::path scenario_;
  std::filesystem::path log_;
  ScopedEnv path_;
  ScopedEnv scenario_env_;
  ScopedEnv log_env_;
  ScopedEnv port_{"P4PORT", std::nullopt};
  ScopedEnv user_{"P4USER", std::nullopt};
  ScopedEnv passwd_{"P4PASSWD", std::nullopt};
};

}  // namespace tavra::desktop::testing
