#pragma once
// The shell's own sentences: the refusals and failures that the page shows and the command line
// prints, word for word. A text that ends with a colon is followed by a detail (a path, a core
// error's text, a reason). The command line's table labels and the catalog's status label stay
// with their views.

#include <cstdint>
#include <string>
#include <string_view>

namespace qelmar::desktop::texts {

// The application-data folder is unknown; followed by the reason.
inline constexpr std::string_view kNoAppDataDir = "无法确定应用数据目录：";
inline constexpr std::string_view kNoPluginCatalogCacheDir = "无法确定插件目录缓存位置：";
inline constexpr std::string_view kNoMaterialCatalogCacheDir = "无法确定素材目录缓存位置：";
// Neither the server nor the cache has a catalog.
inline constexpr std::string_view kNoPluginCatalogCache = "没有可用的插件目录缓存";
inline constexpr std::string_view kNoMaterialCatalogCache = "没有可用的素材目录缓存";

// Why a signed catalog or release manifest was not used (it counts as not fetched).
inline constexpr std::string_view kCatalogSignatureInvalid = "目录签名无效";
inline constexpr std::string_view kCatalogRoleMismatch = "目录用途不符";
inline std::string catalog_expired(const std::string& expires) {
  return "目录已过期（" + expires + "）";
}
inline std::string catalog_rollback(std::uint64_t offered, std::uint64_t highest) {
  return "目录版本回退（" + std::to_string(offered) + " < " + std::to_string(highest) + "）";
}
// The label's last piece when the build trusts no catalog key.
inline constexpr std::string_view kCatalogsUnsigned = "目录未签名";

// Refusals of start_install, in the order it checks.
inline constexpr std::string_view kThreeDsMaxWindowsOnly =
    "3ds Max 插件仅支持 Windows，macOS 无法安装";
// The word for the same refusal in lists.
inline constexpr std::string_view kWindowsOnlyLabel = "仅支持 Windows";
inline constexpr std::string_view kExternalDelivery = "该资源使用外部网盘链接，请点击“打开网盘”";
inline constexpr std::string_view kLatestReleaseNotSynced = "最新版本源尚未同步，请先重新检测";
inline constexpr std::string_view kDemoPackage = "当前为内置演示目录，尚未配置可下载包";
// Followed by the core's reason.
inline constexpr std::string_view kInvalidPackageFileName = "安装包文件名无效：";
// An item the administrator's policy lists among its blocked items.
inline std::string item_blocked(const std::string& item_id) { return item_id + "：已被管理员禁止"; }
// The install target belongs to another installed item.
inline std::string target_owned(const std::string& owner_id, const std::string& owner_path) {
  return "安装位置已被已安装的“" + owner_id + "”占用：" + owner_path + "。请先卸载“" + owner_id +
         "”再安装";
}
// A second task of an item while one of it (of any version) is still running.
inline constexpr std::string_view kTaskAlreadyRunning =
    "该插件的这个版本正在安装中，请等待当前安装任务结束后再试";
// A task of another item is installing into the same place.
inline constexpr std::string_view kTargetBusy =
    "另一个安装任务正在写入同一安装位置，请等待该任务结束后再试";
// A new task once the application has begun to quit.
inline constexpr std::string_view kShuttingDown = "应用正在退出，无法开始新的安装任务";
inline constexpr std::string_view kNoTaskThread = "无法启动安装任务：系统没有可用的线程";
// cancel_install for a task id that is not running.
inline constexpr std::string_view kNoSuchTask = "该安装任务不存在或已结束";
// The error of a task row whose process ended before the task did.
inline constexpr std::string_view kTaskInterrupted = "安装被中断";
// A journal row of interrupted work that the start-up recovery set aside without acting on it;
// followed by the table, the row and the reason.
inline constexpr std::string_view kRecoveryRowSetAside = "已搁置一条无法处理的中断记录：";

// A task's error when the target folder is not writable: the prefix, the core's detail, the hint.
inline constexpr std::string_view kNoWritePermission = "没有权限写入安装目标目录：";
inline constexpr std::string_view kNoWritePermissionHint =
    "。Photoshop 插件会通过 macOS 系统安装器申请权限，请重新开始安装并在系统安装器中输入 Mac "
    "密码。";
// Followed by the sizes needed and free, or the entry whose write failed.
inline constexpr std::string_view kDiskFull = "磁盘空间不足：";

// Uninstall refused a recorded path outside the program's folders; followed by the path.
inline constexpr std::string_view kUninstallOutsideRoots =
    "已拒绝卸载：记录中的路径不在本程序的安装目录内：";

// Going back to the previous version.
// A restore refused a path outside the program's folders; followed by the reason and the path.
inline constexpr std::string_view kRestoreOutsideRoots =
    "已拒绝恢复：记录中的路径不在本程序的安装目录内：";
inline constexpr std::string_view kRestoreWhileInstalling =
    "该项目正在安装中，请等待安装任务结束后再恢复上一版本";
inline constexpr std::string_view kRestoreNoBackup =
    "没有可恢复的上一版本：最近一次安装没有替换任何旧内容";
inline constexpr std::string_view kRestoreBackupMissing =
    "上一版本的备份已不在磁盘上（可能已被删除或清理），无法恢复";
inline constexpr std::string_view kRestoreSystemInstaller =
    "Photoshop 插件通过 macOS 系统安装器安装，不保留备份文件夹，无法恢复上一版本";
// Followed by the folder that could not be changed.
inline constexpr std::string_view kRestoreNoPermission = "没有权限修改安装目录：";

// Checking and repairing installed files.
// An item installed before its files were recorded (or through the system Installer).
inline constexpr std::string_view kNoManifest = "no manifest";
inline constexpr std::string_view kFilesChanged = "文件已更改";
inline constexpr std::string_view kFilesUnchanged = "文件未更改";
inline std::string files_changed_count(std::size_t count) {
  return std::to_string(count) + " 个文件已更改";
}
// What stands beside a path that could not be compared; the first is followed by the reason.
inline constexpr std::string_view kFileUnreadable = "无法读取：";
inline constexpr std::string_view kFileNotAFile = "已不是文件";
inline constexpr std::string_view kFileNotAFolder = "已不是文件夹";
inline constexpr std::string_view kFileOutsideRoots = "不在本程序的安装目录内，未检查";
// Files the user added to an item's folder, kept by uninstall, upgrade and repair; followed by
// the paths (joined by "、").
inline constexpr std::string_view kKeptAddedFiles = "已保留你添加的文件：";
// Uninstall asked while a task of the same item (install, restore, repair) runs.
inline constexpr std::string_view kUninstallWhileInstalling =
    "该项目正在安装中，请等待安装任务结束后再卸载";
inline constexpr std::string_view kRepairWhileInstalling =
    "该项目正在安装中，请等待安装任务结束后再修复";
inline constexpr std::string_view kRepairNoPackage =
    "下载目录中已没有此版本的安装包，目录中也没有这个版本，无法修复";
inline constexpr std::string_view kRepairNoManifest =
    "此项目安装时尚未记录文件清单（no manifest），无法修复，请重新安装";
inline constexpr std::string_view kNothingToRepair = "文件未更改，无需修复";
inline std::string files_repaired_count(std::size_t count) {
  return "已修复 " + std::to_string(count) + " 个文件";
}

// Which host runs: neither an item nor an installed item's id was given.
inline constexpr std::string_view kHostRunningNeedsItem = "请给出 item 或 itemId";

// Offline, a package that no local source holds; followed by the item's name.
inline std::string offline_missing_package(const std::string& name) {
  return "离线模式：缺少安装包 " + name;
}
// Offline, an address that would need a connection; followed by the address.
inline std::string offline_no_connection(const std::string& address) {
  return "离线模式：不连接 " + address;
}
// A mirror sync, bundle export or bundle import while the same work still runs.
inline constexpr std::string_view kMirrorWorkRunning = "同样的工作正在进行，请等它结束后再试";
// A mirror address that is neither https:// nor file://.
inline std::string mirror_address_refused(const std::string& text) {
  return "镜像地址必须以 https:// 或 file:// 开头：" + text;
}
// A download from a mirror; followed by its host.
inline constexpr std::string_view kFromMirror = "来自镜像 ";

}  // namespace qelmar::desktop::texts
