/*
 * Starts a program with posix_spawnp after describing the child's descriptors and signal state.
 * Standard streams are duplicated from the spec or opened on the null device, an optional
 * descriptor 3 is passed on, and every higher descriptor is closed. The signal mask is emptied,
 * SIGPIPE is reset to its default, and the child may lead a new process group. The argument and
 * environment vectors point into the spec's strings and into environ, so those must stay unchanged
 * until the spawn returns.
 */
#include "launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

extern char** environ;

namespace tavra::platform {

namespace {

// RAII holder for spawn file actions; it destroys them only when init succeeded, and ok() lets
// launch report a failed init.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// The same pattern for spawn attributes.
class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// A negative from opens /dev/null on the stream instead, read-only for standard input and
// write-only for output and error; returns the posix_spawn error number, 0 on success.
int set_stream(posix_spawn_file_actions_t* actions, int from, int stream) {
  if (from >= 0) return posix_spawn_file_actions_adddup2(actions, from, stream);
  return posix_spawn_file_actions_addopen(actions, stream, "/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                          0);
}

// The inherited environment less the names `extra` replaces, then `extra`.
std::vector<char*> environment_with(const std::vector<std::string>& extra) {
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& o) {
      // A name matches only up to its '=': "TAVRA_CHILD_A=given" replaces an inherited
      // TAVRA_CHILD_A but keeps TAVRA_CHILD_AB.
      return o.size() > name.size() && o.starts_with(name) && o[name.size()] == '=';
    });
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& o : extra) envp.push_back(const_cast<char*>(o.c_str()));
  envp.push_back(nullptr);
  return envp;
}

}  // namespace

IoResult<pid_t> launch(const LaunchSpec& spec) {
  FileActions actions;
  SpawnAttr attr;
  // A failed init of either object is reported as ENOMEM.
  if (!actions.ok() || !attr.ok()) return fail(io_from_errno(ENOMEM));
  int rc = set_stream(actions.get(), spec.standard_input, STDIN_FILENO);
  if (rc == 0) rc = set_stream(actions.get(), spec.standard_output, STDOUT_FILENO);
  if (rc == 0) rc = set_stream(actions.get(), spec.standard_error, STDERR_FILENO);
  // Libraries here (the window's web engine) open files without close-on-exec; none of them
  // is the child's business.
  if (rc == 0 && spec.descriptor_3 >= 0) rc = posix_spawn_file_actions_adddup2(actions.get(), spec.descriptor_3, 3);
  // Closing from 4 when descriptor 3 is passed keeps it open;
  // posix_spawn_file_actions_addclosefrom_np is a glibc extension.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), spec.descriptor_3 >= 0 ? 4 : 3);

  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  // SIGPIPE goes back to its default in the child even when this process ignores it, and the empty
  // mask unblocks every signal.
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attr.get(), &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.get(), &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Process group 0 makes the child the leader of a new group whose id is its own pid.
    if (rc == 0) rc = posix_spawnattr_setpgroup(attr.get(), 0);
  }
  if (rc == 0) rc = posix_spawnattr_setflags(attr.get(), flags);
  // rc holds the first failing step's error; each later step is skipped once it is non-zero.
  if (rc != 0) return fail(io_from_errno(rc));

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = environment_with(spec.environment);

  pid_t pid = 0;
  // posix_spawnp returns an error number instead of setting errno, and it searches PATH when the
  // program names no folder.
  rc = ::posix_spawnp(&pid, spec.program.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
  if (rc != 0) return fail(io_from_errno(rc));
  return pid;
}

}  // namespace tavra::platform
