// workspace_state and the argument checks of the shell's commands, through the real dispatcher.

#include <filesystem>

#include "desktop/commands/command_table.hpp"
#include "desktop/commands/shell_commands.hpp"
#include "desktop/tests/shell/shell_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Adds nothing to ShellTest; it only gives these tests their own suite name.
class WorkspaceTest : public ShellTest {};

TEST_F(WorkspaceTest, FirstStartCreatesTheDatabaseAndAnswersEmptyLists) {
  // Guards the premise: without it, the database found further down could be left over from the
  // fixture.
  ASSERT_FALSE(fs::exists(app_data()));
  auto state = invoke("workspace_state");
  ASSERT_TRUE(state) << state.error();

  // The keys are gathered in iteration order and compared as a list, so a renamed, extra or
  // reordered key fails the test.
  std::vector<std::string> keys;
  for (const auto& [key, value] : state->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"installed", "downloads", "asset_dir", "state_path",
                                            "catalog_keys"}));
  EXPECT_EQ((*state)["installed"], ordered_json::array());
  EXPECT_EQ((*state)["downloads"], ordered_json::array());
  EXPECT_EQ((*state)["state_path"], (app_data() / "state.sqlite").string());
  EXPECT_EQ((*state)["asset_dir"], (app_data() / "assets").string());
  EXPECT_TRUE(fs::is_regular_file(app_data() / "state.sqlite"));
  // The answer names the assets folder, but asking for the state creates only the database; the
  // data folders stay absent.
  EXPECT_FALSE(fs::exists(app_data() / "assets"));
  EXPECT_FALSE(fs::exists(app_data() / "downloads"));
}

// The data folders that `qelmar status` shows, by name; nothing is created for them.
TEST_F(WorkspaceTest, WorkspacePathsNamesTheDataFoldersInOrder) {
  auto paths = invoke("workspace_paths");
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(*paths, (ordered_json{{"app_data_dir", app_data().string()},
                                  {"state_path", (app_data() / "state.sqlite").string()},
                                  {"downloads_dir", (app_data() / "downloads").string()},
                                  {"asset_dir", (app_data() / "assets").string()}}));
  // Unlike workspace_state, this command does not even create the application data folder, so it
  // can be asked without side effects.
  EXPECT_FALSE(fs::exists(app_data()));
}

TEST_F(WorkspaceTest, ADatabaseThatIsNoSqliteFileFailsAndIsLeftAsItIs) {
  // 4096 bytes of x lack the header that SQLite expects at the start of a database, so SQLite
  // itself reports the file as not a database.
  const std::string junk(4096, 'x');
  home_.write(app_data() / "state.sqlite", junk);
  auto state = invoke("workspace_state");
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().find("not a database"), std::string::npos) << state.error();
  // Compared byte by byte: the failed open must neither recreate nor truncate the user's file.
  EXPECT_EQ(qelmar::test::read_file(app_data() / "state.sqlite"), junk);
}

TEST_F(WorkspaceTest, WithoutAnApplicationDataFolderTheCommandsSayWhy) {
  // This context's folder lookup gives an empty optional, as when no application data folder can
  // be determined.
  CommandContext nowhere(emitter_, [] { return std::optional<fs::path>(); });
  for (const char* command : {"workspace_state", "workspace_paths"}) {
    auto state = dispatcher_.dispatch(command, nullptr, nowhere);
    ASSERT_FALSE(state) << command;
    EXPECT_TRUE(state.error().starts_with("无法确定应用数据目录：")) << state.error();
  }
  // The argument is valid here, so the refusal comes from the missing folder and not from the
  // argument check.
  auto removed = dispatcher_.dispatch("uninstall_item", {{"itemId", "x"}}, nowhere);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with("无法确定应用数据目录：")) << removed.error();
}

TEST_F(WorkspaceTest, ArgumentsAreCheckedBeforeAnyWork) {
  struct Case {
    std::string command;
    json args;
    std::string expected_part;
  };
  // Each case pairs a call with the argument its error must name. A misspelt key counts as
  // missing: item_id gets an error about itemId. The last item is an object with several valid
  // fields but no install_name, so the check has to reach inside it.
  std::vector<Case> cases = {
      {"bootstrap", json::object(), "forceRefresh"},
      {"bootstrap", {{"forceRefresh", "yes"}}, "forceRefresh"},
      {"detect_photoshop", {{"searchRoots", {1, 2}}}, "searchRoots"},
      {"load_catalog", {{"source", 5}}, "source"},
      {"uninstall_item", {{"item_id", "x"}}, "itemId"},
      {"start_install", json::object(), "item"},
      {"start_install", {{"item", "tolvik"}}, "item"},
      {"start_install",
       {{"item",
         {{"id", "a"},
          {"name", "A"},
          {"kind", "asset"},
          {"format", "zip_asset"},
          {"version", "1"}}}},
       "install_name"},
  };
  for (const auto& c : cases) {
    auto result = invoke(c.command, c.args);
    ASSERT_FALSE(result) << c.command << " " << c.args.dump();
    EXPECT_NE(result.error().find(c.expected_part), std::string::npos) << result.error();
    // The error must also name the command, so that a failure can be placed without knowing the
    // call.
    EXPECT_NE(result.error().find(c.command), std::string::npos) << result.error();
  }
  // The argument is valid, so only the capital B can make this fail: command names are
  // case-sensitive.
  EXPECT_FALSE(invoke("Bootstrap", {{"forceRefresh", true}}));
  // No refused call may have touched the disk or, as checked next, emitted an event.
  EXPECT_FALSE(fs::exists(app_data()));
  EXPECT_TRUE(emitter_->all().empty());
}

TEST_F(WorkspaceTest, TheCommandTableHoldsTheWholeTable) {
  const auto names = make_command_dispatcher().names();
  for (auto name : {"health", "bootstrap", "detect_photoshop", "detect_sketchup", "detect_3dsmax",
                    "load_catalog", "workspace_state", "workspace_paths", "start_install",
                    "cancel_install", "uninstall_item", "open_external_url", "restore_previous",
                    "storage_usage", "cleanup_storage"}) {
    // Checks presence only: a command added to the table passes without being listed here, while a
    // removed or renamed one fails.
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // The temporary dispatcher lives until the end of this full expression, so the entry found in it
  // can still be read here.
  EXPECT_TRUE(make_command_dispatcher().find("start_install")->long_running);
}

}  // namespace
}  // namespace qelmar::desktop::test
