/*
 * Turns the body of an update response into a checked UpdateManifest. read_update_manifest parses
 * the JSON, reads the version and the optional texts, picks the object that holds the url and
 * signature, and returns at the first problem. optional_text separates an absent field from one of
 * the wrong type, which lets the caller decide whether absence is an error. is_rfc3339 checks the
 * publication date by fixed positions, using digits to test a group before number converts it.
 */
#include "core/update/update_manifest.hpp"

#include "core/model/strict_json.hpp"

namespace qelmar {
namespace {

tl::unexpected<CoreError> deserialize_error(const std::string& message) {
  return fail(CoreError::json(std::string(deserialize_error_prefix) + message));
}

// An optional text field: absent or null gives nothing, anything but a string is an error (its
// detail is the reason alone).
Result<std::optional<std::string>> optional_text(const nlohmann::ordered_json& object,
                                                 const char* key) {
  // Only the bare reason is returned here; the caller adds the prefix through deserialize_error.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return fail(CoreError::json(std::string("invalid type: expected a string for `") + key + "`"));
  }
  return std::optional<std::string>(it->get<std::string>());
}

// The length test comes first, so a text that is too short gives false instead of a read past its
// end.
bool digits(std::string_view text, std::size_t from, std::size_t count) {
  if (text.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Expects a range that digits has accepted, since it checks neither characters nor bounds. The
// groups read here have at most four digits, so int cannot overflow: "05" gives 0, then 0 * 10 + 5
// = 5.
int number(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

// The first 19 characters have fixed places and at least one more must hold the offset, hence the
// minimum of 20, which is tested before any single character is indexed. The ranges are checked
// next, and then the optional fraction and the offset.
bool is_rfc3339(std::string_view t) {
  // date-time = full-date "T" partial-time time-offset
  if (!digits(t, 0, 4) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' ||
      !digits(t, 8, 2) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2) ||
      t[13] != ':' || !digits(t, 14, 2) || t[16] != ':' || !digits(t, 17, 2)) {
    return false;
  }
  const int year = number(t, 0, 4);
  const int month = number(t, 5, 2);
  const int day = number(t, 8, 2);
  // February has 29 here; the leap-year test below refuses that day in other years. 2000 is a leap
  // year by the 400 rule, 1900 is not.
  static constexpr int days_in_month[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > days_in_month[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  // A second of 60 is allowed, as RFC 3339 has it for leap seconds.
  if (number(t, 11, 2) > 23 || number(t, 14, 2) > 59 || number(t, 17, 2) > 60) return false;
  // Index 19 follows the seconds. In "2026-01-02T03:04:05.5+08:00" the dot is there, the fraction
  // ends before index 21, and "+08:00" remains as the offset.
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    std::size_t end = at + 1;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
    // A dot needs at least one digit after it.
    if (end == at + 1) return false;
    at = end;
  }
  std::string_view offset = t.substr(at);
  if (offset == "Z" || offset == "z") return true;
  // The exact length of 6 also refuses anything that trails the offset.
  return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && digits(offset, 1, 2) &&
         offset[3] == ':' && digits(offset, 4, 2) && number(offset, 1, 2) <= 23 &&
         number(offset, 4, 2) <= 59;
}

Result<UpdateManifest> read_update_manifest(std::string_view body,
                                            const std::vector<std::string>& platform_keys) {
  auto parsed_document = parse_strict_ordered_json(body);
  if (!parsed_document) return deserialize_error(parsed_document.error().detail());
  nlohmann::ordered_json document = std::move(*parsed_document);
  if (!document.is_object()) {
    return deserialize_error(std::string("invalid type: ") + document.type_name() +
                             ", expected an object");
  }

  UpdateManifest manifest;
  auto version = document.find("version");
  if (version == document.end()) return deserialize_error("missing field `version`");
  if (!version->is_string()) {
    return deserialize_error("invalid type: expected a string for `version`");
  }
  // A view into document, which must stay unchanged until the version is parsed. Every leading "v"
  // is dropped, so "v0.1.6" is read as "0.1.6".
  std::string_view version_text = version->get_ref<const std::string&>();
  while (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto parsed = SemVer::parse(version_text);
  if (!parsed) return deserialize_error(parsed.error().detail());
  manifest.version = std::move(*parsed);

  auto notes = optional_text(document, "notes");
  if (!notes) return deserialize_error(notes.error().detail());
  manifest.notes = std::move(*notes);
  auto pub_date = optional_text(document, "pub_date");
  if (!pub_date) return deserialize_error(pub_date.error().detail());
  if (*pub_date && !is_rfc3339(**pub_date)) {
    return deserialize_error("invalid `pub_date`: not an RFC 3339 date-time: " + **pub_date);
  }
  manifest.pub_date = std::move(*pub_date);

  // The platform's entry when there is one, else the top level.
  const nlohmann::ordered_json* source = &document;
  // A null `platforms` counts as absent, and the top level stays the source.
  if (auto platforms = document.find("platforms");
      platforms != document.end() && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return deserialize_error("invalid type: expected an object for `platforms`");
    }
    for (const auto& key : platform_keys) {
      auto entry = platforms->find(key);
      if (entry == platforms->end()) continue;
      if (!entry->is_object()) {
        return deserialize_error("invalid type: expected an object for platform `" + key + "`");
      }
      // The first matching key wins for good: if its entry lacks a url or signature, neither a
      // later key nor the top level fills the gap.
      source = &*entry;
      break;
    }
  }
  auto url = optional_text(*source, "url");
  if (!url) return deserialize_error(url.error().detail());
  // Absent and null both end here. An empty string passes, but then fails the https test.
  if (!*url) return fail(CoreError::not_found(std::string(url_not_set_error)));
  auto signature = optional_text(*source, "signature");
  if (!signature) return deserialize_error(signature.error().detail());
  if (!*signature) return fail(CoreError::not_found(std::string(signature_not_set_error)));
  // Refused here rather than when the download fails: the update is not offered at all.
  if (!(*url)->starts_with("https://")) {
    return fail(CoreError::unsupported_url(std::string(url_not_https_error)));
  }
  manifest.url = std::move(**url);
  manifest.signature = std::move(**signature);
  // Moved last, because source points into document; the url and signature were copied out of it
  // earlier.
  manifest.raw = std::move(document);
  return manifest;
}

}  // namespace qelmar
