#pragma once
// The hidden folders of an update and who owns them. An update's work names all carry the stamp
// of its staging folder: ".varnel-update-new-<stamp>" (the download and the unpacked bundle),
// "-swap-<stamp>" (the new bundle waiting beside the installed one, then the former app),
// "-old-<stamp>" and "-intent-<stamp>" (a replacement on a volume that cannot exchange two
// names). The staging folder holds the file "lock", which the update keeps locked (flock) for as
// long as any of these exists; a start-up sweep removes only what belongs to an update whose lock
// it can take, that is, one whose process is gone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/system/file_descriptor.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop::updater {

// A folder "<where>/.varnel-update-new-<stamp>" (owner-only access) whose lock this object
// holds; when it goes away, a replacement cut short in this process is finished or undone, the
// update's other names beside the bundle and the folder with its content are removed, and only
// then is the lock released.
class UpdateStaging {
 public:
  // Beside `bundle` when its folder is writable; otherwise in the system's temporary folder, and
  // then only an administrator can put the new bundle in place.
  static TextResult<UpdateStaging> create(const std::filesystem::path& bundle);

  UpdateStaging(UpdateStaging&& other) noexcept;
  UpdateStaging& operator=(UpdateStaging&&) = delete;
  UpdateStaging(const UpdateStaging&) = delete;
  UpdateStaging& operator=(const UpdateStaging&) = delete;
  ~UpdateStaging();

  const std::filesystem::path& path() const { return path_; }
  bool beside_bundle() const { return beside_bundle_; }
  const std::string& stamp() const { return stamp_; }
  // "<the bundle's folder>/.varnel-update-<kind>-<stamp>": this update's other work names.
  std::filesystem::path beside(std::string_view kind) const;

 private:
  UpdateStaging(std::filesystem::path path, std::filesystem::path bundle_folder, std::string stamp,
                FileDescriptor lock, bool beside_bundle)
      : path_(std::move(path)),
        bundle_folder_(std::move(bundle_folder)),
        stamp_(std::move(stamp)),
        lock_(std::move(lock)),
        beside_bundle_(beside_bundle) {}
  std::filesystem::path path_;
  std::filesystem::path bundle_folder_;
  std::string stamp_;
  FileDescriptor lock_;
  bool beside_bundle_ = false;
};

// True for the errors of a folder that the user may not change (then an administrator must).
bool is_permission_error(const std::error_code& ec);

// "<folder>/.varnel-update-<kind>-<stamp>".
std::filesystem::path update_work_name(const std::filesystem::path& folder, std::string_view kind,
                                       std::string_view stamp);

// The kind and stamp of a work name ("swap" and "1765…" for ".varnel-update-swap-1765…"), or
// nothing for any other name.
struct WorkName {
  std::string kind;
  std::string stamp;
};
std::optional<WorkName> parse_work_name(std::string_view name);

// Removes what updates that no longer run left in `folders` (beside the bundle, the temporary
// folder): every work name whose update's lock can be taken (its staging folder may be in any of
// `folders`) or whose staging folder is gone, after finishing or undoing a replacement that was
// cut short between its renames. Each is first renamed to a private name of this sweep
// (".varnel-update-trash-<stamp>") and deleted there, so nothing is deleted inside a folder that
// has moved meanwhile. Failures are ignored: what stays is tried again at the next start.
void sweep_update_leftovers(const std::vector<std::filesystem::path>& folders);
void sweep_update_leftovers(const std::filesystem::path& folder);

// For a program started from `leftover` (an update's "-swap-<stamp>" or "-old-<stamp>" name, where
// the system still finds the app by its identifier): finishes or undoes that update's replacement
// when it was cut short between its renames and its process is gone. Nothing is removed.
void settle_from_leftover(const std::filesystem::path& leftover);

}  // namespace qelmar::desktop::updater
