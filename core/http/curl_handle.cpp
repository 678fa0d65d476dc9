#include "core/http/curl_handle.hpp"

#include "core/error/error.hpp"

namespace qelmar::http_detail {

Result<void> ensure_curl_initialised() {
  // A function-local static runs its initialiser exactly once, even under concurrent callers.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return fail(CoreError::http(curl_easy_strerror(code)));
  return {};
}

Result<CurlEasy> make_easy() {
  QELMAR_CHECK(ensure_curl_initialised());
  CurlEasy handle(curl_easy_init());
  if (!handle) return fail(CoreError::http("cannot create a libcurl handle"));
  return handle;
}

Result<CurlSlist> make_slist(const std::vector<std::string>& lines) {
  CurlSlist list;
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return fail(CoreError::http(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    // curl_slist_append returns the head, which stays the same once the list is non-empty.
    static_cast<void>(list.release());
    list.reset(grown);
  }
  return list;
}

}  // namespace qelmar::http_detail
