#include "core/system/detached_start.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/system/argument_vector.hpp"
#include "core/system/file_descriptor.hpp"

extern char** environ;

namespace qelmar {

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

CoreError system_error(int code) {
  return CoreError::io(std::error_code(code, std::generic_category()));
}

}  // namespace

Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
  // Everything the children need is made here: between fork and exec only async-signal-safe
  // calls are allowed in a process with threads.
  auto argv = system_detail::argument_vector(program, arguments);
  const std::vector<std::string> candidates = executable_candidates(program);
  std::vector<const char*> candidate_paths;
  candidate_paths.reserve(candidates.size());
  for (const auto& candidate : candidates) candidate_paths.push_back(candidate.c_str());
  // Written to only when the program could not be started; closed by a successful exec.
  auto status = make_pipe();
  if (!status) return fail(status.error());

  // Two forks: the middle process starts a session of its own, forks the program's process and
  // ends at once. The program's process is then adopted by init, which reaps it when it ends, so
  // that nothing of ours (no thread, no handler) has to wait for it, and it outlives us.
  const pid_t middle = ::fork();
  if (middle < 0) return fail(system_error(errno));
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
    if (errno != EINTR) return fail(system_error(errno));
  }
  // End of file without a word: the program runs. (Its process holds the pipe until exec.)
  int failure = 0;
  const auto got = status->read_end.read(reinterpret_cast<char*>(&failure), sizeof failure);
  if (got && *got == sizeof failure) return fail(system_error(failure));
  return {};
}

}  // namespace qelmar
