#pragma once
// Owning wrappers of libcurl handles, private to the HTTP module.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar::http_detail {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Initialises libcurl once per process, whichever thread asks first.
Result<void> ensure_curl_initialised();

// A fresh easy handle, or CoreError::http when libcurl cannot make one.
Result<CurlEasy> make_easy();

// The header lines as a curl list, or CoreError::http when memory runs out.
Result<CurlSlist> make_slist(const std::vector<std::string>& lines);

}  // namespace qelmar::http_detail
