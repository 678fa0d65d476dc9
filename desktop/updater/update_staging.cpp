#include "desktop/updater/update_staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "core/error/error.hpp"
#include "core/model/identifier.hpp"
#include "core/system/clock.hpp"
#include "desktop/updater/bundle_swap.hpp"

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kinds[] = {"new", "swap", "old", "intent", "trash"};
constexpr std::string_view lock_name = "lock";

// A staging folder that a sweep took away between its creation and its lock is given up for a
// fresh name this many times.
constexpr int creation_attempts = 8;

enum class Owner { Locked, Running, Gone };

struct OwnerLock {
  Owner owner = Owner::Gone;
  FileDescriptor fd;  // holds the lock when `owner` is Locked
};

// Takes the lock of the update whose staging folder is `staging`, without waiting. Running when
// another holder has it (or the file cannot be opened: not ours to judge), Gone when the folder
// is not (or no longer) at that path.
OwnerLock lock_owner(const fs::path& staging) {
  const fs::path file = staging / std::string(lock_name);
  auto fd = FileDescriptor::open(file, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!fd) {
    const auto& code = fd.error().code();
    const bool gone =
        code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
    return {gone ? Owner::Gone : Owner::Running, {}};
  }
  int locked = 0;
  do {
    locked = ::flock(fd->get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return {Owner::Running, {}};
  // The lock counts only on the file that is still at that path: a sweep may have renamed the
  // folder away (and deleted it) between the open and the lock.
  struct stat held {
  }, there{};
  if (::fstat(fd->get(), &held) != 0 || ::lstat(file.c_str(), &there) != 0 ||
      held.st_dev != there.st_dev || held.st_ino != there.st_ino) {
    return {Owner::Gone, {}};
  }
  return {Owner::Locked, std::move(*fd)};
}

struct MadeStaging {
  fs::path path;
  std::string stamp;
  FileDescriptor lock;
};

TextResult<MadeStaging> make_private_folder(const fs::path& where, std::error_code& ec) {
  for (int attempt = 0; attempt < creation_attempts; ++attempt) {
    std::string stamp = stamp_text(unique_stamp());
    fs::path path = update_work_name(where, "new", stamp);
    if (::mkdir(path.c_str(), 0700) != 0) {
      ec = std::error_code(errno, std::generic_category());
      if (ec == std::errc::file_exists) continue;
      return text_error("cannot create the update folder: " + ec.message());
    }
    // mkdir's mode is cut by the umask; the folder is the user's alone.
    if (::chmod(path.c_str(), 0700) != 0) {
      ec = std::error_code(errno, std::generic_category());
      // A sweep of another start may take the folder before it has a lock.
      if (ec == std::errc::no_such_file_or_directory) continue;
      std::error_code ignored;
      fs::remove(path, ignored);
      return text_error("cannot create the update folder: " + ec.message());
    }
    auto owner = lock_owner(path);
    if (owner.owner == Owner::Locked)
      return MadeStaging{std::move(path), std::move(stamp), std::move(owner.fd)};
    // A sweep of another start holds the new folder, or took it away: it removes it.
  }
  ec = std::make_error_code(std::errc::resource_unavailable_try_again);
  return text_error("cannot create the update folder: " + ec.message());
}

// Renames `path` to a private name of this sweep in its folder and deletes it there.
void trash(const fs::path& path) {
  const fs::path private_name =
      update_work_name(path.parent_path(), "trash", stamp_text(unique_stamp()));
  std::error_code ec;
  fs::rename(path, private_name, ec);
  if (ec) return;
  fs::remove_all(private_name, ec);
}

struct Leftover {
  fs::path path;
  std::string kind;
};

// Settles one update's names, when its owner is gone.
void sweep_update(const std::string& stamp, std::vector<Leftover>& names) {
  FileDescriptor lock;  // the dead owner's lock, held until its names are gone
  for (const auto& name : names) {
    if (name.kind != "new") continue;
    auto owner = lock_owner(name.path);
    if (owner.owner != Owner::Locked) return;  // running, or being swept by another start
    lock = std::move(owner.fd);
  }
  for (const auto& name : names) {
    if (name.kind == "intent" && !finish_interrupted_swap(name.path.parent_path(), stamp)) {
      return;  // the bundle's path is empty: keep both apps for the next try
    }
  }
  // The staging folder last: it holds the lock file.
  std::stable_partition(names.begin(), names.end(),
                        [](const Leftover& name) { return name.kind != "new"; });
  for (const auto& name : names) {
    if (name.kind != "intent") trash(name.path);
  }
}

}  // namespace

TextResult<UpdateStaging> UpdateStaging::create(const fs::path& bundle) {
  const fs::path folder = bundle.parent_path();
  std::error_code ec;
  auto beside = make_private_folder(folder, ec);
  if (beside) {
    return UpdateStaging(std::move(beside->path), folder, std::move(beside->stamp),
                         std::move(beside->lock), true);
  }
  // "app installation needs admin privileges"
  if (!is_permission_error(ec)) return text_error(beside.error());
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return text_error("cannot find the temporary folder: " + ec.message());
  auto elsewhere = make_private_folder(temp, ec);
  QELMAR_CHECK(elsewhere);
  return UpdateStaging(std::move(elsewhere->path), folder, std::move(elsewhere->stamp),
                       std::move(elsewhere->lock), false);
}

UpdateStaging::UpdateStaging(UpdateStaging&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      bundle_folder_(std::move(other.bundle_folder_)),
      stamp_(std::move(other.stamp_)),
      lock_(std::move(other.lock_)),
      beside_bundle_(other.beside_bundle_) {}

UpdateStaging::~UpdateStaging() {
  if (path_.empty()) return;
  std::error_code ignored;
  // A replacement cut short here (a failed rename back) is settled while the lock is held; if
  // the bundle's path stays empty, both apps stay for the sweep of the next start.
  if (finish_interrupted_swap(bundle_folder_, stamp_)) {
    fs::remove_all(beside("swap"), ignored);
    fs::remove_all(beside("old"), ignored);
  }
  fs::remove_all(path_, ignored);
}

fs::path UpdateStaging::beside(std::string_view kind) const {
  return update_work_name(bundle_folder_, kind, stamp_);
}

bool is_permission_error(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

fs::path update_work_name(const fs::path& folder, std::string_view kind, std::string_view stamp) {
  return folder / work_name("update", std::string(kind) + "-" + std::string(stamp));
}

std::optional<WorkName> parse_work_name(std::string_view name) {
  const std::string prefix = work_name("update");
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  for (std::string_view kind : kinds) {
    if (!name.starts_with(kind) || name.substr(kind.size(), 1) != "-") continue;
    const std::string_view digits = name.substr(kind.size() + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    return WorkName{std::string(kind), std::string(digits)};
  }
  return std::nullopt;
}

void sweep_update_leftovers(const std::vector<fs::path>& folders) {
  std::map<std::string, std::vector<Leftover>> by_update;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      auto work = parse_work_name(it->path().filename().string());
      if (!work) continue;
      if (work->kind == "trash") {
        // A sweep's private name: nothing ever moves it anywhere.
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
        continue;
      }
      by_update[work->stamp].push_back({it->path(), work->kind});
    }
  }
  for (auto& [stamp, names] : by_update) sweep_update(stamp, names);
}

void sweep_update_leftovers(const fs::path& folder) {
  sweep_update_leftovers(std::vector<fs::path>{folder});
}

void settle_from_leftover(const fs::path& leftover) {
  const auto work = parse_work_name(leftover.filename().string());
  if (!work) return;
  const fs::path folder = leftover.parent_path();
  const fs::path staging = update_work_name(folder, "new", work->stamp);
  std::error_code ec;
  OwnerLock owner;
  if (fs::exists(staging, ec)) {
    owner = lock_owner(staging);
    if (owner.owner == Owner::Running) return;
  }
  (void)finish_interrupted_swap(folder, work->stamp);
}

}  // namespace qelmar::desktop::updater
