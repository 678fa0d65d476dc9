#include "desktop/commands/external_url.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace qelmar::desktop {
namespace {

// Decodes one UTF-8 sequence at `i`; false for any malformed, overlong or surrogate sequence.
bool next_code_point(std::string_view text, std::size_t& i, char32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length;
  if (lead < 0x80) {
    cp = lead;
    ++i;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return false;
  }
  if (i + length > text.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return false;
  }
  i += length;
  return true;
}

// Unicode White_Space, plus the control characters U+0000..U+001F and U+007F..U+009F.
bool is_space_or_control(char32_t cp) {
  if (cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0)) return true;
  switch (cp) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  FileActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
  ~FileActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

bool is_openable_external_url(std::string_view url) {
  if (!url.starts_with("https://")) return false;
  std::size_t i = 0;
  while (i < url.size()) {
    char32_t cp;
    if (!next_code_point(url, i, cp) || is_space_or_control(cp)) return false;
  }
  return true;
}

std::string_view external_url_opener() {
#ifdef __APPLE__
  return "open";
#else
  return "xdg-open";
#endif
}

tl::expected<void, std::string> start_external_opener(const std::string& url) {
  std::string program(external_url_opener());
  std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};

  // The opener's own chatter must not mix into our standard output (the command line prints
  // results there), so its standard input and output go to /dev/null.
  FileActions files;
  if (!files.ready) return tl::unexpected(std::system_category().message(ENOMEM));
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &files.actions, nullptr, argv.data(), environ);
  if (rc != 0) return tl::unexpected(std::system_category().message(rc));

  // Reap the child whenever it ends, without making the caller wait.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: the opener is running all the same; it stays a zombie until
    // this process ends.
  }
  return {};
}

tl::expected<void, std::string> open_external_url(std::string_view url) {
  if (!is_openable_external_url(url)) return tl::unexpected(std::string(external_url_refused));
  auto started = start_external_opener(std::string(url));
  if (!started) return tl::unexpected(std::string(external_url_start_failed) + started.error());
  return {};
}

}  // namespace qelmar::desktop
