/*
 * Builds the text of the MaxScript launcher from fixed templates. The common head, which defines
 * the root lookup and the two macros, comes first, followed by one of two menu registrations that
 * refer to those macros by name. The placeholder in the joined text is then replaced by the
 * escaped plugin path. When the script runs, it uses that path if the folder exists and otherwise
 * looks for a fixed folder name around the user scripts folder and the script's own location.
 */
#include "core/install/launcher_source.hpp"

#include "core/model/unicode.hpp"

namespace qelmar {

namespace {

// Must match the text between the quotes in kCommon exactly; if the two differ, the replacement
// loop finds nothing and the launcher keeps the placeholder as its root.
constexpr std::string_view kPlaceholder = "__QELMAR_PLUGIN_ROOT__";

// Shared head of both templates: the root variable, its resolution, the runner and the two
// macro scripts.
constexpr std::string_view kCommon = R"ms(global Qelmar_3dsMaxPluginRoot
Qelmar_3dsMaxPluginRoot = "__QELMAR_PLUGIN_ROOT__"

fn Qelmar_3dsMaxResolveRoot =
(
    if Qelmar_3dsMaxPluginRoot != undefined and doesDirectoryExist Qelmar_3dsMaxPluginRoot do
    (
        return Qelmar_3dsMaxPluginRoot
    )
    local pluginFolderName = "qelmar-3dsmax-panorama"
    local userScripts = getDir #userScripts
    local root = pathConfig.appendPath userScripts pluginFolderName
    if not doesDirectoryExist root do
    (
        root = pathConfig.appendPath (pathConfig.removePathLeaf userScripts) pluginFolderName
    )
    if not doesDirectoryExist root and getSourceFileName != undefined do
    (
        local sourceFile = getSourceFileName()
        if sourceFile != undefined and sourceFile != "" do
        (
            local sourceFolder = trimRight (getFilenamePath sourceFile) "\\/"
            root = pathConfig.appendPath (getFilenamePath sourceFolder) pluginFolderName
        )
    )
    Qelmar_3dsMaxPluginRoot = root
    return root
)

fn Qelmar_3dsMaxRun entryFile =
(
    local entryPath = pathConfig.appendPath (Qelmar_3dsMaxResolveRoot()) entryFile
    if doesFileExist entryPath then
    (
        fileIn entryPath
    )
    else
    (
        messageBox ("找不到Qelmar全景插件启动文件:\n" + entryPath) title:"Qelmar"
    )
)

macroScript Qelmar_3dsMaxPanorama
    category:"Qelmar"
    toolTip:"启动Qelmar全景版"
    buttonText:"全景版"
(
    Qelmar_3dsMaxRun "拖到max中启动_全景版.mse"
)

macroScript Qelmar_3dsMaxNormal
    category:"Qelmar"
    toolTip:"启动Qelmar普通相机版"
    buttonText:"普通相机版"
(
    Qelmar_3dsMaxRun "拖到max中启动_普通相机版.mse"
)

)ms";

// Template A (3ds Max up to 2024): the classic menu manager, registered once per menu context.
constexpr std::string_view kMenuManagerRegistration = R"ms((
    local mainMenuBar = menuMan.getMainMenuBar()
    if menuMan.registerMenuContext 0x1ee76d8e do
    (
        local qelmarMenu = menuMan.createMenu "Qelmar"
        qelmarMenu.addItem (menuMan.createActionItem "Qelmar_3dsMaxPanorama" "Qelmar") -1
        qelmarMenu.addItem (menuMan.createActionItem "Qelmar_3dsMaxNormal" "Qelmar") -1
        local qelmarSubMenuItem = menuMan.createSubMenuItem "Qelmar" qelmarMenu
        mainMenuBar.addItem qelmarSubMenuItem (mainMenuBar.numItems() - 1)
        menuMan.updateMenuBar()
    )
)
)ms";

// Template B (3ds Max 2025 and later): menus are rebuilt through the cuiRegisterMenus callback.
constexpr std::string_view kCuiRegistration = R"ms(fn Qelmar_3dsMaxCuiMenuCallback =
(
    local menuManager = callbacks.notificationParam()
    local mainMenuBar = menuManager.mainMenuBar
    local helpMenuId = "cee8f758-2199-411b-81e7-d3ff4a80d143"
    local qelmarMenu
    if (menuManager.getMenuById helpMenuId) != undefined then
    (
        qelmarMenu = mainMenuBar.createSubMenu "0E5F1A67-08AE-4C7B-9EAC-0CE7A914A8B0" "Qelmar" beforeId:helpMenuId
    )
    else
    (
        qelmarMenu = mainMenuBar.createSubMenu "0E5F1A67-08AE-4C7B-9EAC-0CE7A914A8B0" "Qelmar"
    )
    local macroScriptTableId = 647394
    qelmarMenu.createAction "E65E7C5B-5F80-4BC3-9E80-CCEAD0BA9F12" macroScriptTableId "Qelmar_3dsMaxPanorama`Qelmar" title:"全景版"
    qelmarMenu.createAction "C0F1F12F-7E7E-4B29-8BB4-7B7BA5B9D7AC" macroScriptTableId "Qelmar_3dsMaxNormal`Qelmar" title:"普通相机版"
)

callbacks.removeScripts id:#qelmarAIMenu
callbacks.addScript #cuiRegisterMenus Qelmar_3dsMaxCuiMenuCallback id:#qelmarAIMenu
)ms";

}  // namespace

// Works in two passes whose order matters: backslashes are doubled first, then quotes get theirs.
// The other way round, the backslash added before a quote would itself be doubled and the quote
// would end the literal. For example, C:\a"b becomes C:\\a"b and then C:\\a\"b.
std::string maxscript_string_content(std::string_view path) {
  const std::string text = unicode::to_lossy_utf8(path);
  std::string doubled;
  doubled.reserve(text.size());
  // Going byte by byte cannot split a character: in UTF-8 the bytes of a multi-byte character are
  // all 0x80 or above, so none equals a backslash or a quote.
  for (char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string quoted;
  quoted.reserve(doubled.size());
  for (char c : doubled) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

std::string startup_launcher_source(std::uint16_t year, const std::filesystem::path& plugin_path) {
  std::string text(kCommon);
  // 2024 still gets the menu manager block; 2025 is the first year to get the callback block. A
  // script holds just one of them.
  text += year < kCuiMenuYear ? kMenuManagerRegistration : kCuiRegistration;

  // Escaped before it is inserted, because the placeholder already stands between quotes in the
  // template and only the content of the literal is replaced.
  const std::string root = maxscript_string_content(plugin_path.native());
  // The search goes on behind the inserted root, not at its start. A plugin path that itself
  // contained the placeholder text would otherwise be replaced again and again without end. With a
  // match at 50 and a root of 20 characters, the next search starts at 70.
  for (std::size_t at = text.find(kPlaceholder); at != std::string::npos;
       at = text.find(kPlaceholder, at + root.size())) {
    text.replace(at, kPlaceholder.size(), root);
  }
  return text;
}

}  // namespace qelmar
