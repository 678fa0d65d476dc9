#pragma once
// The hidden folders of an update: the staging folder that receives the download and the
// unpacked bundle, the name under which the new bundle waits beside the installed one before
// the two are exchanged, and the sweep that removes what an interrupted update left behind.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "desktop/text_result.hpp"

namespace qelmar::desktop::updater {

// A folder "<where>/.varnel-update-new-<stamp>" (owner-only access), removed with its content
// when the object goes away.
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

 private:
  UpdateStaging(std::filesystem::path path, bool beside_bundle)
      : path_(std::move(path)), beside_bundle_(beside_bundle) {}
  std::filesystem::path path_;
  bool beside_bundle_ = false;
};

// True for the errors of a folder that the user may not change (then an administrator must).
bool is_permission_error(const std::error_code& ec);

// A fresh name "<folder>/.varnel-update-<what>-<stamp>"; nothing is created.
std::filesystem::path update_temp_name(const std::filesystem::path& folder, std::string_view what);

// Removes every ".varnel-update-new-<stamp>", "-swap-<stamp>" and "-old-<stamp>" entry in
// `folder`: what an update that was interrupted left there. Failures are ignored.
void sweep_update_leftovers(const std::filesystem::path& folder);

}  // namespace qelmar::desktop::updater
