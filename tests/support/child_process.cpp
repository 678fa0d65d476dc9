/*
 * Starts programs for tests and collects what they print, either over two pipes (Child) or over a
 * pseudo-terminal (run_child_on_terminal). Child's constructor spawns the process, read_until and
 * read_line pull standard output into one growing buffer, and finish drains both pipes, reaps the
 * process and moves the buffers into a ChildRun. A descriptor or pid of -1 means closed, not
 * started or already reaped, and the methods test for it before they act.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <cerrno>
#include <sstream>

extern char** environ;

namespace qelmar::test {
namespace {

// A process that exited gives its own code; one ended by SIGKILL (9) gives 128 + 9 = 137, as a
// shell reports it.
int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for the process; its exit code, and the signal that ended it into `signal`.
int wait_for(pid_t pid, int* signal = nullptr) {
  int status = 0;
  // A signal handled by the test can interrupt the wait. Without the retry, `status` would still
  // be 0 and read as a successful exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (signal != nullptr) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return exit_code_of(status);
}

// Builds the null-terminated array that exec and spawn expect. The pointers lead into `texts`,
// which must stay alive and unchanged while they are in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// An entry without '=' is its own name, because substr then takes the whole text.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// One read of `fd` into `into`; false at its end (the descriptor is then closed and set to -1).
bool read_some(int& fd, std::string& into) {
  char buffer[4096];
  ssize_t n = 0;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  // A read error other than EINTR ends the stream just as the end of the data does.
  if (n <= 0) {
    ::close(fd);
    fd = -1;
    return false;
  }
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

std::vector<std::string> ChildRun::lines() const {
  std::vector<std::string> result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<std::string> child_environment(const std::vector<std::string>& set,
                                           const std::vector<std::string>& unset) {
  std::vector<std::string> env = set;
  // Inherited variables are copied only when neither list names them. With HOME=/t in `set`, an
  // inherited HOME=/u is left out, so the child sees one HOME.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view name = name_of(*e);
    bool replaced = false;
    for (const auto& entry : set) replaced = replaced || name_of(entry) == name;
    for (const auto& other : unset) replaced = replaced || other == name;
    if (!replaced) env.emplace_back(*e);
  }
  return env;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2], err[2];
  if (::pipe(out) != 0) return;
  if (::pipe(err) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, err[1], STDERR_FILENO);
  // If the child kept the read end of its own output, it would get no SIGPIPE after the test
  // closes its end.
  posix_spawn_file_actions_addclose(&files, out[0]);
  posix_spawn_file_actions_addclose(&files, err[0]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  // Ignored signals stay ignored across an exec, so their defaults have to be restored explicitly.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  auto args = argv;
  auto vars = env;
  pid_t pid = -1;
  if (posix_spawn(&pid, args.at(0).c_str(), &files, &attributes, pointers(args).data(),
                  pointers(vars).data()) == 0) {
    pid_ = pid;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now; with one still open, reading would never reach the
  // end of the output.
  out_fd_ = out[0];
  err_fd_ = err[0];
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_for(pid_);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool Child::read_until(std::string_view text) {
  // The search covers everything printed so far, including lines that read_line has already
  // returned.
  while (out_.find(text) == std::string::npos) {
    if (out_fd_ < 0 || !read_some(out_fd_, out_)) return false;
  }
  return true;
}

bool Child::read_line(std::string& line) {
  for (;;) {
    const auto end = out_.find('\n', line_start_);
    if (end != std::string::npos) {
      line = out_.substr(line_start_, end - line_start_);
      // For "ab\ncd\n" the first call returns "ab" and leaves line_start_ at 3, where "cd" begins.
      line_start_ = end + 1;
      return true;
    }
    if (out_fd_ < 0 || !read_some(out_fd_, out_)) return false;
  }
}

void Child::close_out() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

void Child::kill(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

ChildRun Child::finish(int seconds) {
  ChildRun run;
  if (pid_ <= 0) return run;
  // Both pipes are watched together: reading one to its end first could hang once the child fills
  // the other and blocks. poll skips an entry whose descriptor is -1, such as the one close_out
  // leaves.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* into[2] = {&out_, &err_};
  int* owned[2] = {&out_fd_, &err_fd_};
  int open = (out_fd_ >= 0 ? 1 : 0) + (err_fd_ >= 0 ? 1 : 0);
  while (open > 0 && ::poll(fds, 2, seconds * 1000) > 0) {
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up included, so data left in the pipe is still collected
      // before the end is seen.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!read_some(*owned[i], *into[i])) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  run.exit_code = wait_for(pid_, &run.signal);
  // A reaped pid can be given to another process; clearing it keeps kill and the destructor away
  // from that one.
  pid_ = -1;
  // The result holds the whole output, including what read_until and read_line consumed before.
  run.out = std::move(out_);
  run.err = std::move(err_);
  return run;
}

ChildRun run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  Child child(argv, env);
  return child.finish();
}

ChildRun run_child_on_terminal(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, unsigned short columns) {
  auto args = argv;
  auto vars = env;
  // The arrays are built before the fork so that the child has nothing to allocate and goes
  // straight to execve.
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(vars);
  int master = -1;
  winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  // The child gets past execve only when that fails. It then leaves with 127, the shell's code for
  // a command not found, and _exit keeps it from running the test program's exit handlers or
  // flushing its buffers.
  if (pid == 0) {
    ::execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    ::_exit(127);
  }
  ChildRun run;
  if (pid < 0) return run;
  char buffer[4096];
  for (;;) {
    const auto n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  ::close(master);
  run.exit_code = wait_for(pid, &run.signal);
  return run;
}

}  // namespace qelmar::test
