#pragma once
// Reads the uncompressed bytes of one ZIP entry and checks them against the CRC-32 that the
// archive stores for it.
//
// Entries stored or compressed with Deflate and not encrypted (what packages hold) are read
// here: their data is read with positioned reads from the range the archive's layout gives
// them, inflated with zlib, and their CRC-32 taken with libdeflate's, several times faster than
// the zlib one that libzip's reader uses (on text, that check cost libzip as much as inflating).
// Every other entry goes through libzip's own reader, which decompresses and checks it.
//
// A stream answers the bytes the entry's data decodes to; stopping an entry that grows past its
// declared size is the caller's. An entry whose data cannot be read, whose Deflate data is
// invalid or ends early, that ends before its declared size or whose CRC-32 differs fails as
// libzip's reader does: CoreError::io with the text
// "damaged package: archive entry '<name>' cannot be read: " and libzip's words for the fault
// ("CRC error", "Compressed data invalid", ...).

#include <zip.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "core/error/error.hpp"
#include "core/security/zip_layout.hpp"

namespace qelmar {

class ZipEntryStream {
 public:
  // Opens entry `index` of `archive`, whose file is open at `fd` and whose layout is `entry`
  // (with its data offset); `name` names it in error texts. An entry that libzip cannot open
  // (an encrypted one without a password, an unknown method) fails as CoreError::zip.
  static Result<ZipEntryStream> open(zip_t* archive, int fd, zip_uint64_t index,
                                     const ZipEntryLayout& entry, const std::string& name);

  ZipEntryStream(ZipEntryStream&&) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  // Fills the start of `out` (not empty) with the next bytes; answers how many, and 0 once the
  // entry has been read whole and found intact.
  Result<std::size_t> read(std::span<char> out);

 private:
  struct State;
  explicit ZipEntryStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qelmar
