// The start-up recovery against forged and unreadable journal rows: nothing outside the install
// folders is touched, each such row is set aside and reported once, and the other rows are
// still recovered.

#include "core/manager/recovery.hpp"

#include <gtest/gtest.h>

#include "core/install/tests/install_fixture.hpp"
#include "core/manager/manager.hpp"
#include "core/manager/restore_journal.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// Feeds the start-up recovery journal rows that it must refuse and checks what is left on disk and
// in the database. The fixture sets up a user's file outside the plugin folder, another item's
// recorded file inside it, and one install that was really interrupted. The tests write bad rows
// through the same store, run recover(), and compare the files, the journal and the table of rows
// set aside. The interrupted install is the control: its staging folder must go although a bad row
// sits beside it.
class RecoveryRefusal : public ::testing::Test {
 protected:
  RecoveryRefusal() {
    test::write_file(user_ / "keep.rb", "mine");
    test::write_file(plugins_ / "other.rb", "other item");
    test::write_file(good_staging_ / "half.rb", "half extracted");
    auto opened = RizovevManager::open(state_);
    // A constructor cannot use ASSERT macros, so a database that does not open has to stop the
    // test by throwing.
    if (!opened) throw std::runtime_error(opened.error().to_string());
    manager_ = std::make_unique<RizovevManager>(std::move(*opened));
    InstalledRecord other;
    other.item_id = "other";
    other.kind = PackageKind::Plugin;
    other.version = "1";
    other.target_path = plugins_ / "other.rb";
    // The record makes other.rb belong to an item, which is what the case "a target of another
    // item" rests on.
    other.installed_paths = {other.target_path};
    EXPECT_TRUE(store().record_install(other));
    // An install of another item that was really interrupted.
    EXPECT_TRUE(
        store().record_activation({"good@1", "good", "1", *plan_to_json({good_staging_, {}}), 1}));
    // The task is left as "installing", so that the first test can see the recovery turn it into
    // "failed".
    EXPECT_TRUE(manager_->record_install_task("good@1", "good", "installing", 1, 1, {}));
  }

  StateStore& store() { return manager_->store(); }

  std::string plan_text(const fs::path& staging, const PlannedMove& move) {
    return *plan_to_json({staging, {move}});
  }

  // Writes the row by plain SQL, so that values of the wrong type can get in. The epoch is spliced
  // in unquoted: "'x'" arrives as text and "1e20" as a number beyond the 64-bit range of about
  // 9.2e18. The plan stands between single quotes and so must not contain one.
  void insert_activation(const std::string& plan, const std::string& epoch) {
    ASSERT_TRUE(store().connection().execute_batch(
        "INSERT INTO activation_journal VALUES ('p@2', 'p', '2', '" + plan + "', " + epoch + ")"));
  }

  // Only plugins_ is passed as an install folder, which puts everything under user_ outside the
  // roots.
  Result<RecoveryReport> recover() {
    return recover_interrupted_work({state_, dir_ / "downloads", {plugins_}}, "安装被中断");
  }

  // The text goes straight behind FROM, so callers may add a WHERE clause. A query that fails
  // gives -1, which cannot pass for an empty table.
  std::int64_t count(const std::string& table) {
    auto statement = store().connection().prepare("SELECT count(*) FROM " + table);
    if (!statement || !statement->step()) return -1;
    return statement->integer(0).value_or(-1);
  }

  // dir_ must stay the first member: the paths below are built from it, and manager_, declared
  // last, is destroyed before it.
  test::TempDir dir_;
  fs::path state_ = dir_ / "data" / "state.sqlite";
  fs::path plugins_ = dir_ / "Plugins";
  fs::path user_ = dir_ / "user";
  fs::path good_staging_ = plugins_ / ".varnel-staging-good-7";
  std::unique_ptr<RizovevManager> manager_;
};

TEST_F(RecoveryRefusal, ForgedOrUnreadableActivationRowsAreSetAsideAndTheOthersRecovered) {
  // Named for item p and placed inside the plugin folder, so that in the cases using it the fault
  // lies in the move or the epoch and not in the staging folder.
  const fs::path staging = plugins_ / ".varnel-staging-p-9";
  const PlannedMove takes_users_file{user_ / "keep.rb", std::nullopt, true, std::nullopt, false};
  const PlannedMove takes_others_file{plugins_ / "other.rb", std::nullopt, true, std::nullopt,
                                      false};
  // Here the target is inside the roots and only the backup is not. Putting that backup back would
  // carry keep.rb to p.rb, hence the check below that p.rb does not exist.
  const PlannedMove backup_outside{plugins_ / "p.rb", user_ / "keep.rb", false, std::nullopt,
                                   false};
  const struct {
    const char* name;
    std::string plan;
    std::string epoch;
  } cases[] = {
      {"a user's folder as staging folder", *plan_to_json({user_, {}}), "1"},
      {"the plugin folder itself as staging folder", *plan_to_json({plugins_, {}}), "1"},
      {"a staging folder outside the roots", *plan_to_json({user_ / ".varnel-staging-p-9", {}}),
       "1"},
      {"another item's staging folder", *plan_to_json({good_staging_, {}}), "1"},
      {"a target outside the roots", plan_text(staging, takes_users_file), "1"},
      {"a backup outside the roots", plan_text(staging, backup_outside), "1"},
      {"a target of another item", plan_text(staging, takes_others_file), "1"},
      {"an epoch that is no number", plan_text(staging, takes_users_file), "'x'"},
      {"an epoch too large", plan_text(staging, takes_users_file), "1e20"},
      {"a plan that does not parse", "{\"staging_dir\":", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    insert_activation(c.plan, c.epoch);
    auto report = recover();
    ASSERT_TRUE(report) << report.error();
    // In the first round the good row is in the journal too, so a count of one also shows that it
    // was not set aside.
    EXPECT_EQ(report->set_aside.size(), 1u);
    EXPECT_EQ(test::tree(user_), std::vector<std::string>{"keep.rb=mine"});
    EXPECT_EQ(test::read_file(plugins_ / "other.rb"), "other item");
    EXPECT_FALSE(fs::exists(plugins_ / "p.rb"));
    EXPECT_EQ(count("activation_journal"), 0);
    // The row is kept for diagnosis, and reported once.
    EXPECT_EQ(count("activation_journal_set_aside WHERE task_id = 'p@2'"), 1);
    // The cases share the task id p@2. Without emptying the table, the count of one would not hold
    // in the next round.
    ASSERT_TRUE(store().connection().execute_batch("DELETE FROM activation_journal_set_aside"));
    auto again = recover();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->set_aside.empty());
  }
  // The good row was recovered at the first start.
  EXPECT_FALSE(fs::exists(good_staging_));
  auto tasks = store().list_download_tasks();
  ASSERT_TRUE(tasks && tasks->size() == 1u);
  EXPECT_EQ(tasks->front().status, "failed");
  EXPECT_EQ(tasks->front().error, "安装被中断");
}

TEST_F(RecoveryRefusal, ForgedUnreadableOrStaleRestoreRowsAreSetAside) {
  InstalledRecord base;
  base.item_id = "p";
  base.kind = PackageKind::Plugin;
  base.version = "2";
  // The stored record itself points at the user's file. The Outside row therefore agrees with the
  // record, and only the roots can rule it out.
  base.target_path = user_ / "keep.rb";
  base.installed_paths = {base.target_path};
  ASSERT_TRUE(store().record_install(base));
  RestoreStep step;
  step.original = user_ / "keep.rb";
  step.keep_as = user_ / ".keep.rb.backup-1";
  // The identity is the file's real one, so changed content cannot be the reason for the refusal
  // either.
  step.newer_id = content_id(step.original);
  // Inside the roots, but begun from another record than the item's.
  InstalledRecord older = base;
  // Only the version differs from the stored record: "1" here against "2" there.
  older.version = "1";
  test::write_file(plugins_ / "p.rb", "version 2");
  RestoreStep inside{plugins_ / "p.rb", std::nullopt, std::nullopt, plugins_ / ".p.rb.backup-1",
                     content_id(plugins_ / "p.rb")};

  enum class Row { Outside, Unreadable, Stale };
  // The order of the rows matters for the last check of the loop, where set-aside rows add up: 1
  // after Outside, 2 after Unreadable, 3 after Stale.
  for (const Row row : {Row::Outside, Row::Unreadable, Row::Stale}) {
    SCOPED_TRACE(static_cast<int>(row));
    if (row == Row::Stale) {
      ASSERT_TRUE(save_pending_restore(store(), {older, {"p", 1, {inside}}}));
    } else {
      ASSERT_TRUE(save_pending_restore(store(), {base, {"p", 1, {step}}}));
    }
    // A restore asked for by hand meets the same row and refuses it too. It leaves the row in the
    // journal, where recover() then finds it.
    if (row == Row::Outside) {
      auto restored = manager_->restore_previous("p", {plugins_});
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().kind(), ErrorKind::SecurityViolation);
    }
    // No WHERE is needed, since each round ends with an empty journal and this row is the only
    // one.
    if (row == Row::Unreadable) {
      ASSERT_TRUE(
          store().connection().execute_batch("UPDATE restore_journal SET plan = '{\"item_id\":'"));
    }
    auto report = recover();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->set_aside.size(), 1u);
    EXPECT_EQ(report->restores_finished, 0u);
    EXPECT_EQ(test::tree(user_), std::vector<std::string>{"keep.rb=mine"});
    EXPECT_EQ(test::read_file(plugins_ / "p.rb"), "version 2");
    EXPECT_EQ(count("restore_journal"), 0);
    EXPECT_EQ(count("restore_journal_set_aside WHERE item_id = 'p'"), static_cast<int>(row) + 1);
  }
  // The fixture's interrupted install was cleaned up as well, so a bad restore row does not hold
  // back the activation journal.
  EXPECT_FALSE(fs::exists(good_staging_));
}

}  // namespace
}  // namespace qelmar
