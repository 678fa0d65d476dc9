#pragma once
// Rules on texts shared by the validation of catalogs: identifiers, blank texts, address schemes.

#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

// A name that can safely become a file or folder name on every platform: not empty, not "." or
// "..", not a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9 as the part before the
// first dot, any case), not ending in white space or ".", and made only of Unicode letters and
// digits, ".", "-" and "_". Fails with InvalidIdentifier whose detail is `text` unchanged.
Result<void> validate_identifier(std::string_view text);

// Names beginning with this prefix belong to the install pipeline's own work: staging, removal,
// probe and update folders, and backups. Installed content never takes one, or the recovery at
// the next start would treat it as a leftover of an interrupted operation.
inline constexpr std::string_view kWorkNamePrefix = ".varnel-";
constexpr bool is_work_name(std::string_view name) noexcept {
  return name.starts_with(kWorkNamePrefix);
}
// The work name of one kind of work: kWorkNamePrefix + kind + "-" + rest
// (work_name("staging", "pack-1765…") is ".varnel-staging-pack-1765…"); with no `rest`, the
// start that every name of that kind shares.
std::string work_name(std::string_view kind, std::string_view rest = {});

// True when nothing is left of `text` after trimming Unicode white space at both ends
// (a text of ideographic spaces is blank). Bytes that are not valid UTF-8 are not white space.
bool is_blank(std::string_view text) noexcept;

// True when the first eight bytes are exactly "https://" (byte for byte, lower case).
bool starts_with_https(std::string_view text) noexcept;
// True for "https://" or the seven bytes "file://": the schemes a package address may use.
bool is_package_url(std::string_view text) noexcept;

// True when `text` is exactly 64 bytes of 0-9, a-f, A-F.
bool is_sha256_hex(std::string_view text) noexcept;

}  // namespace qelmar
