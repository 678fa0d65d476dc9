#pragma once
// Journal rows that cannot be read (a column of the wrong type, a plan that does not parse, a
// path that may not be touched) are set aside: moved unchanged into "<table>_set_aside", with
// the reason and the time, so that nothing acts on them any more and they stay for diagnosis.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/state/sqlite.hpp"

namespace qelmar {

// A row of a journal table that was not acted upon: its rowid and why.
struct RefusedRow {
  std::int64_t rowid = 0;
  std::string reason;

  bool operator==(const RefusedRow&) const = default;
};

// Moves the row `rowid` of `table` (one of the journal tables, a name of the code, never of the
// user) into "<table>_set_aside", made on first use with the table's columns plus
// set_aside_reason and set_aside_at_epoch. A missing row is no error.
Result<void> set_aside_row(sqlite::Connection& db, std::string_view table, std::int64_t rowid,
                           std::string_view reason);

}  // namespace qelmar
