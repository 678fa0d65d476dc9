#pragma once
// The record of which package a partial file belongs to: a small file beside the ".part" file
// holding the expected SHA-256, so that a partial left by another package with the same file
// name is never resumed.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

// The partial file's full name with ".sha256" appended ("a.zip.part" -> "a.zip.part.sha256").
std::filesystem::path partial_digest_path(const std::filesystem::path& partial);

// Makes the partial file at `partial` belong to `expected_sha256` before any byte is written
// to it: a partial recorded for another digest, or one without a record, is deleted, and the
// record is written. Answers whether a partial file of this package remains to be resumed.
// Io (naming the file) when the partial or its record cannot be removed or written.
Result<bool> claim_partial(const std::filesystem::path& partial, std::string_view expected_sha256);

// Deletes the record and the source record below; a missing one is no error, and failures are
// ignored (a stale record only makes a later download start afresh).
void forget_partial_digest(const std::filesystem::path& partial);

// The record of the address a partial file's bytes came from (partial + ".source"), so that a
// partial is resumed only from that source. Empty when there is no readable record.
std::filesystem::path partial_source_path(const std::filesystem::path& partial);
std::string recorded_partial_source(const std::filesystem::path& partial);
// Io (naming the file) when the record cannot be written.
Result<void> record_partial_source(const std::filesystem::path& partial, std::string_view source);

}  // namespace qelmar
