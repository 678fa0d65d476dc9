/*
 * Every query binds role and key id as parameters, and "no row" comes back as an empty optional
 * inside a successful Result, apart from a database error. The rule that a stored version never
 * goes down sits in the SQL of the write, so callers need not read before raising.
 */
#include "core/state/catalog_versions.hpp"

#include "core/state/table_access.hpp"

namespace qelmar {

Result<std::optional<AcceptedVersion>> read_catalog_version(StateStore& store,
                                                            std::string_view role,
                                                            std::string_view key_id) {
  QELMAR_LET(statement,
             TableAccess::db(store).prepare("SELECT version, digest FROM catalog_versions "
                                            "WHERE role = ?1 AND key_id = ?2"));
  QELMAR_CHECK(statement.bind(1, role));
  QELMAR_CHECK(statement.bind(2, key_id));
  QELMAR_LET(step, statement.step());
  if (step == sqlite::Step::Done) return std::optional<AcceptedVersion>();
  AcceptedVersion accepted;
  QELMAR_TRY(accepted.version, statement.unsigned_integer(0));
  QELMAR_TRY(accepted.digest, statement.text(1));
  return std::optional<AcceptedVersion>(std::move(accepted));
}

Result<std::optional<std::uint64_t>> highest_catalog_version(StateStore& store,
                                                             std::string_view role) {
  QELMAR_LET(statement, TableAccess::db(store).prepare(
                            "SELECT MAX(version) FROM catalog_versions WHERE role = ?1"));
  QELMAR_CHECK(statement.bind(1, role));
  QELMAR_LET(step, statement.step());
  // MAX without GROUP BY gives one row even when nothing matched, holding NULL, so the null test
  // is what detects a role without rows.
  if (step == sqlite::Step::Done || statement.is_null(0)) return std::optional<std::uint64_t>();
  QELMAR_LET(version, statement.unsigned_integer(0));
  return std::optional<std::uint64_t>(version);
}

Result<void> raise_catalog_version(StateStore& store, std::string_view role,
                                   std::string_view key_id, const AcceptedVersion& accepted) {
  // The WHERE of the conflict clause lets only a strictly greater version through. With 7 stored,
  // 8 replaces version and digest together, while 6, or 7 with another digest, changes nothing.
  // SQLite counts the skipped update as success, so the result does not tell the caller whether
  // the row changed.
  QELMAR_LET(statement, TableAccess::db(store).prepare(
                            "INSERT INTO catalog_versions (role, key_id, version, digest) "
                            "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(role, key_id) DO UPDATE SET "
                            "version = excluded.version, digest = excluded.digest "
                            "WHERE excluded.version > catalog_versions.version"));
  QELMAR_CHECK(statement.bind(1, role));
  QELMAR_CHECK(statement.bind(2, key_id));
  QELMAR_CHECK(statement.bind_unsigned(3, accepted.version));
  QELMAR_CHECK(statement.bind(4, std::string_view(accepted.digest)));
  return statement.run();
}

}  // namespace qelmar
