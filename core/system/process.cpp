/*
 * Runs a helper program to completion and collects its output. Two pipes are wired to the child's
 * standard output and error through spawn file actions, then the parent drops its write ends,
 * reads both pipes to their end, and only then waits for the child. That order matters: a child
 * blocked on a full pipe would never exit. The finished record can then be turned into message
 * text, where standard error wins over standard output. A separate function asks the system for
 * the path of the running executable.
 */
#include "core/system/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "core/model/unicode.hpp"
#include "core/system/argument_vector.hpp"
#include "core/system/file_descriptor.hpp"

extern char** environ;

namespace qelmar {

namespace {

// One posix_spawn option object (file actions or attributes), initialised and destroyed in pairs.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = Init(&value_) == 0; }
  ~SpawnObject() {
    // Only a successful Init may be paired with Destroy; destroying an object that was never
    // initialised is undefined.
    if (ok_) Destroy(&value_);
  }
  // A copy would destroy the same underlying spawn object twice.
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

// The posix_spawn family returns its error number instead of setting errno, so the code is passed
// in.
CoreError system_error(int code) {
  return CoreError::io(std::error_code(code, std::generic_category()));
}

// Reads both pipes until each reaches end of file.
std::error_code drain(FileDescriptor& out, FileDescriptor& err, std::string& out_text,
                      std::string& err_text) {
  char buffer[65536];
  // Both pipes are polled together, since reading one to its end first could leave the child stuck
  // writing to the other.
  while (out || err) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out) fds[count++] = {out.get(), POLLIN, 0};
    if (err) fds[count++] = {err.get(), POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Any event counts, not just POLLIN: a hang-up without data must also reach the read below,
      // which then sees end of file.
      if (fds[i].revents == 0) continue;
      FileDescriptor& fd = fds[i].fd == out.get() ? out : err;
      std::string& text = fds[i].fd == out.get() ? out_text : err_text;
      const auto got = fd.read(buffer, sizeof buffer);
      if (got && *got > 0) {
        text.append(buffer, *got);
      } else {
        // Dropping the descriptor leaves this pipe out of the next poll; the loop ends once both
        // are gone.
        fd.reset();
      }
    }
  }
  return {};
}

// `text` without leading and trailing ASCII white space.
std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  // Blank or empty text must leave here, because substr(npos) on it would throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  // For "  err text \n", first is 2 and last is 9, which gives the 8 characters of "err text".
  return text.substr(first, last - first + 1);
}

}  // namespace

Result<FinishedProcess> run_process(const std::string& program,
                                    const std::vector<std::string>& arguments) {
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  FileActions actions;
  if (!actions.ok()) return fail(system_error(ENOMEM));
  if (int rc = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
      rc != 0)
    return fail(system_error(rc));
  if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), out->write_end.get(), 1); rc != 0)
    return fail(system_error(rc));
  if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), err->write_end.get(), 2); rc != 0)
    return fail(system_error(rc));

  auto argv = system_detail::argument_vector(program, arguments);
  pid_t pid = -1;
  if (int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
      rc != 0)
    return fail(system_error(rc));

  // Only the child holds the write ends now, so end of file means the child closed them.
  out->write_end.reset();
  err->write_end.reset();

  FinishedProcess finished;
  const std::error_code read_error =
      drain(out->read_end, err->read_end, finished.standard_output, finished.standard_error);

  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return fail(system_error(errno));
  }
  // Reported only after waitpid, so that a failed read does not leave a zombie behind.
  if (read_error) return fail(CoreError::io(read_error));
  if (WIFEXITED(wait_status)) {
    finished.exited = true;
    finished.status = WEXITSTATUS(wait_status);
  } else {
    finished.status = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  }
  return finished;
}

std::string command_output(const FinishedProcess& process) {
  std::string text = unicode::to_lossy_utf8(process.standard_error);
  // Copied out of `text`, because a view would dangle once `text` is reassigned below.
  std::string trimmed(trim_ascii_space(text));
  if (trimmed.empty()) {
    text = unicode::to_lossy_utf8(process.standard_output);
    trimmed = std::string(trim_ascii_space(text));
  }
  if (trimmed.empty()) return "没有返回详细错误信息";
  return trimmed;
}

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // With a size of 0 this call stores no path but sets `size` to the length needed.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return fail(CoreError::io(std::make_error_code(std::errc::filename_too_long)));
  }
  auto executable = std::filesystem::canonical(std::filesystem::path(buffer.data()), ec);
#else
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (ec) return fail(CoreError::io(ec));
  return executable;
}

}  // namespace qelmar
