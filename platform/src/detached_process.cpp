#include "tavra/platform/detached_process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher.hpp"
#include "tavra/base/io_error.hpp"

namespace tavra::platform {

namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The intermediate: beside the running program where it is shipped with it, else where this
// build made it.
std::string detach_helper() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / kDetachHelperName;
    if (is_executable_file(beside)) return beside.string();
  }
  return TAVRA_DETACH_HELPER;
}

IoStatus start_through_helper(const std::string& program, const std::vector<std::string>& args, int report) {
  LaunchSpec spec;
  spec.program = detach_helper();
  spec.args.reserve(args.size() + 2);
  if (report >= 0) spec.args.push_back("--report");
  spec.args.push_back(program);
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.descriptor_3 = report;
  // Streams and signals as the program is to have them: it inherits them from the
  // intermediate, which gives it a session of its own.
  IoResult<pid_t> middle = launch(spec);
  if (!middle) return fail(io_prefixed("starting " + spec.program, std::move(middle.error())));

  // The intermediate ends as soon as the program has been executed; this collects it.
  int status = 0;
  while (::waitpid(*middle, &status, 0) < 0) {
    if (errno != EINTR) return fail(io_from_errno(errno));
  }
  if (!WIFEXITED(status)) return fail(io_from_errno(ECHILD));
  if (WEXITSTATUS(status) != 0) return fail(io_from_errno(WEXITSTATUS(status)));
  return {};
}

}  // namespace

IoStatus start_detached(const std::string& program, const std::vector<std::string>& args) {
  return start_through_helper(program, args, -1);
}

IoResult<UniqueFd> start_detached_reporting(const std::string& program, const std::vector<std::string>& args) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(io_from_errno(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  if (auto started = start_through_helper(program, args, write_end.get()); !started) return fail(started.error());
  return read_end;
}

IoResult<int> wait_detached_end(const UniqueFd& end) {
  int status = 0;
  std::size_t got = 0;
  char* into = reinterpret_cast<char*>(&status);
  while (got < sizeof status) {
    const ssize_t n = ::read(end.get(), into + got, sizeof status - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_from_errno(errno));
    if (n == 0) return fail_other("the watcher of a detached program ended without a word");
    got += static_cast<std::size_t>(n);
  }
  return status;
}

}  // namespace tavra::platform
