/*
 * Implements the recorder and the fixture that the shell's tests share. Emitting threads append to
 * a list under a mutex, while a test sleeps on a condition variable until the newest payload of
 * its task has a final status. The fixture registers the shell commands on a fresh dispatcher for
 * a given vendor and runs them with its own context, so their events reach the recorder.
 */
#include "desktop/tests/shell/shell_fixture.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "desktop/commands/shell_commands.hpp"

namespace qelmar::desktop::test {

void RecordingEmitter::emit(std::string_view event, const ordered_json& payload) {
  std::function<void(const ordered_json&)> hook;
  {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    // The hook is copied under the lock and called after its release, so it may use the recorder
    // itself without a deadlock.
    hook = hook_;
  }
  if (hook) hook(payload);
  changed_.notify_all();
}

void RecordingEmitter::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void RecordingEmitter::on_event(std::function<void(const ordered_json&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<std::pair<std::string, ordered_json>> RecordingEmitter::all() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<ordered_json> RecordingEmitter::wait_for_end(const std::string& task_id,
                                                         std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  std::vector<ordered_json> of_task;
  bool ended = changed_.wait_for(lock, timeout, [&] {
    // The list is rebuilt on every wake-up, and each payload of the task overwrites the flag, so
    // only the newest one counts: completed followed by queued is not an end.
    of_task.clear();
    bool last = false;
    for (const auto& [event, payload] : events_) {
      if (payload.value("task_id", "") != task_id) continue;
      of_task.push_back(payload);
      const auto status = payload.value("status", "");
      last = status == "completed" || status == "failed" || status == "cancelled";
    }
    return last;
  });
  // After a timeout the payloads so far are still returned.
  EXPECT_TRUE(ended) << "task " << task_id << " did not end";
  return of_task;
}

// The context gets the address of tasks_ before that member is constructed, so its constructor
// must not use it.
ShellTest::ShellTest()
    : scoped_home_(home_.path().string()),
      context_(
          emitter_, [this] { return std::optional(app_data()); }, &tasks_) {
  use_vendor(server_vendor());
}

void ShellTest::use_vendor(const VendorServer& vendor) {
  dispatcher_ = Dispatcher();
  register_shell_commands(dispatcher_, vendor);
}

TextResult<nlohmann::ordered_json> ShellTest::invoke(const std::string& command,
                                                     const nlohmann::json& args) {
  return dispatcher_.dispatch(command, args, context_);
}

VendorServer ShellTest::server_vendor() const {
  return VendorServer{.host = "127.0.0.1:" + std::to_string(server_.port()),
                      .extra_ca_file = server_.ca_file(),
                      .demo_domain = "demo.qelmar.invalid",
                      .catalog_keys = {}};
}

VendorServer ShellTest::offline_vendor() {
  // Bind a port and close it again: nothing listens there for the length of a test.
  int port = 9;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0) {
    // The port stays zero, which makes bind choose a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(fd);
  }
  return VendorServer{.host = "127.0.0.1:" + std::to_string(port),
                      .extra_ca_file = {},
                      .demo_domain = "demo.qelmar.invalid",
                      .catalog_keys = {}};
}

}  // namespace qelmar::desktop::test
