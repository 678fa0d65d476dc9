#include "core/install/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/install/text.hpp"

extern char** environ;

namespace qelmar {

namespace {

// One owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

tl::expected<Pipe, std::error_code> make_pipe() {
  // Neither end may leak into the child beyond the dup2 below, nor into other children.
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return tl::unexpected(std::error_code(errno, std::generic_category()));
#else
  if (::pipe(fds) != 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// One posix_spawn option object (file actions or attributes), initialised and destroyed in pairs.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = Init(&value_) == 0; }
  ~SpawnObject() {
    if (ok_) Destroy(&value_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  bool ok() const noexcept { return ok_; }
  T* get() noexcept { return &value_; }

 private:
  T value_{};
  bool ok_ = false;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                ::posix_spawn_file_actions_destroy>;

std::error_code last_error(int code) { return {code, std::generic_category()}; }

// Reads both pipes until each reaches end of file.
std::error_code drain(Fd& out, Fd& err, std::string& out_text, std::string& err_text) {
  char buffer[65536];
  while (out || err) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out) fds[count++] = {out.get(), POLLIN, 0};
    if (err) fds[count++] = {err.get(), POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return last_error(errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      Fd& fd = fds[i].fd == out.get() ? out : err;
      std::string& text = fds[i].fd == out.get() ? out_text : err_text;
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
  return {};
}

// The argv of posix_spawn: the program, its arguments, a null pointer. Points into the strings.
std::vector<char*> argument_vector(const std::string& program,
                                   const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

tl::expected<FinishedProcess, std::error_code> run_process(
    const std::string& program, const std::vector<std::string>& arguments) {
  auto out = make_pipe();
  if (!out) return tl::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return tl::unexpected(err.error());

  FileActions actions;
  if (!actions.ok()) return tl::unexpected(last_error(ENOMEM));
  if (int rc = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
      rc != 0)
    return tl::unexpected(last_error(rc));
  if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), out->write_end.get(), 1); rc != 0)
    return tl::unexpected(last_error(rc));
  if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), err->write_end.get(), 2); rc != 0)
    return tl::unexpected(last_error(rc));

  auto argv = argument_vector(program, arguments);
  pid_t pid = -1;
  if (int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
      rc != 0)
    return tl::unexpected(last_error(rc));

  // Only the child holds the write ends now, so end of file means the child closed them.
  out->write_end.reset();
  err->write_end.reset();

  FinishedProcess finished;
  const std::error_code read_error =
      drain(out->read_end, err->read_end, finished.standard_output, finished.standard_error);

  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected(last_error(errno));
  }
  if (read_error) return tl::unexpected(read_error);
  if (WIFEXITED(wait_status)) {
    finished.exited = true;
    finished.status = WEXITSTATUS(wait_status);
  } else {
    finished.status = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  }
  return finished;
}

namespace {

// Where execvp would look for `program`, in its order: the name itself when it holds a slash,
// otherwise each folder of PATH (an empty entry is the current folder).
std::vector<std::string> executable_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::vector<std::string> candidates;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = folders.find(':', begin);
    std::string folder = folders.substr(begin, end == std::string::npos ? end : end - begin);
    candidates.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return candidates;
}

// The part of start_detached that runs in the grandchild: only async-signal-safe calls. Reports
// the reason it could not start the program through `status` and ends.
[[noreturn]] void exec_detached(const std::vector<const char*>& candidates, char** argv,
                                int status) {
  const int null_in = ::open("/dev/null", O_RDONLY);
  const int null_out = ::open("/dev/null", O_WRONLY);
  int failure = 0;
  if (null_in < 0 || null_out < 0 || ::dup2(null_in, 0) < 0 || ::dup2(null_out, 1) < 0) {
    failure = errno;
  } else {
    failure = ENOENT;
    for (const char* candidate : candidates) {
      ::execve(candidate, argv, environ);
      // Like execvp: a missing or unusable entry moves on; anything else is the answer.
      if (errno == EACCES) {
        failure = EACCES;
      } else if (errno != ENOENT && errno != ENOTDIR) {
        failure = errno;
        break;
      }
    }
  }
  (void)!::write(status, &failure, sizeof failure);
  ::_exit(127);
}

}  // namespace

tl::expected<void, std::error_code> start_detached(const std::string& program,
                                                   const std::vector<std::string>& arguments) {
  // Everything the children need is made here: between fork and exec only async-signal-safe
  // calls are allowed in a process with threads.
  auto argv = argument_vector(program, arguments);
  const std::vector<std::string> candidates = executable_candidates(program);
  std::vector<const char*> candidate_paths;
  candidate_paths.reserve(candidates.size());
  for (const auto& candidate : candidates) candidate_paths.push_back(candidate.c_str());
  // Written to only when the program could not be started; closed by a successful exec.
  auto status = make_pipe();
  if (!status) return tl::unexpected(status.error());

  // Two forks: the middle process starts a session of its own, forks the program's process and
  // ends at once. The program's process is then adopted by init, which reaps it when it ends, so
  // that nothing of ours (no thread, no handler) has to wait for it, and it outlives us.
  const pid_t middle = ::fork();
  if (middle < 0) return tl::unexpected(last_error(errno));
  if (middle == 0) {
    ::close(status->read_end.get());
    int failure = 0;
    // NOLINTNEXTLINE(bugprone-branch-clone): either failure is reported the same way.
    if (::setsid() < 0) {
      failure = errno;
    } else if (const pid_t program_pid = ::fork(); program_pid == 0) {
      exec_detached(candidate_paths, argv.data(), status->write_end.get());
    } else if (program_pid < 0) {
      failure = errno;
    }
    if (failure != 0) (void)!::write(status->write_end.get(), &failure, sizeof failure);
    ::_exit(0);
  }

  status->write_end.reset();
  int middle_status = 0;
  while (::waitpid(middle, &middle_status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected(last_error(errno));
  }
  // End of file without a word: the program runs. (Its process holds the pipe until exec.)
  int failure = 0;
  ssize_t got = 0;
  do {
    got = ::read(status->read_end.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) return tl::unexpected(last_error(failure));
  return {};
}

std::string command_output(const FinishedProcess& process) {
  std::string text = utf8_lossy(process.standard_error);
  std::string trimmed(trim_ascii_space(text));
  if (trimmed.empty()) {
    text = utf8_lossy(process.standard_output);
    trimmed = std::string(trim_ascii_space(text));
  }
  if (trimmed.empty()) return "没有返回详细错误信息";
  return trimmed;
}

}  // namespace qelmar
