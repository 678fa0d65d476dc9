#include "core/install/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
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
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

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

tl::expected<void, std::error_code> start_detached(const std::string& program,
                                                   const std::vector<std::string>& arguments) {
  FileActions actions;
  if (!actions.ok()) return tl::unexpected(last_error(ENOMEM));
  // Its chatter must not mix into our standard output (the command line prints results there).
  for (const auto& [fd, flags] : {std::pair{0, O_RDONLY}, std::pair{1, O_WRONLY}}) {
    if (int rc = ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", flags, 0);
        rc != 0)
      return tl::unexpected(last_error(rc));
  }
  // A session of its own, so that it outlives this process and its terminal.
  SpawnAttributes attributes;
  if (!attributes.ok()) return tl::unexpected(last_error(ENOMEM));
  if (int rc = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID); rc != 0)
    return tl::unexpected(last_error(rc));

  auto argv = argument_vector(program, arguments);
  pid_t pid = -1;
  if (int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                              environ);
      rc != 0)
    return tl::unexpected(last_error(rc));

  // Reap the child whenever it ends, without making the caller wait.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: the child runs all the same and stays a zombie until we end.
  }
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
