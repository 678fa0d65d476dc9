#pragma once
// The libcurl handles that a thread keeps between its requests, private to the HTTP module.
//
// libcurl keeps the connection of a finished request in its easy handle and takes it up again
// for the next request to the same server: that request saves the TCP and TLS set-up (one or
// two round trips, and the certificate checks on both ends). So every thread keeps its
// handles, one per trust: a request only ever rides on a connection that was opened, and its
// server's certificate checked, against the same trusted certificates as its own. (libcurl does
// not support one pool of connections used by several threads at once, hence one per thread.)
// A request made while its thread's handle is lent out (from inside another request's
// callback) gets a handle of its own, closed with its connection when the request ends.

#include <curl/curl.h>

#include <string>

#include "core/error/error.hpp"
#include "core/http/curl_handle.hpp"

namespace qelmar::http_detail {

struct KeptHandle;

// A handle lent to one request; it goes back to its thread when this is destroyed. Live on the
// borrowing thread only.
class LentHandle {
 public:
  LentHandle(LentHandle&& other) noexcept;
  LentHandle& operator=(LentHandle&&) = delete;
  LentHandle(const LentHandle&) = delete;
  LentHandle& operator=(const LentHandle&) = delete;
  ~LentHandle();

  CURL* get() const noexcept;

 private:
  friend Result<LentHandle> lend_handle(const std::string& trust);

  // Closes this thread's kept handles and their connections, all but one lent out at the time.
  void close_kept_handles() noexcept;
  explicit LentHandle(KeptHandle* kept) noexcept : kept_(kept) {}
  explicit LentHandle(CurlEasy own) noexcept : own_(std::move(own)) {}

  KeptHandle* kept_ = nullptr;
  CurlEasy own_;
};

// This thread's handle for `trust` (any text naming the set of certificates trusted besides
// the system's, empty for none), with every option back at libcurl's default and its open
// connections kept; or CoreError::http when libcurl cannot make one.
Result<LentHandle> lend_handle(const std::string& trust);

// Closes this thread's kept handles and their connections, all but one lent out at the time.
void close_kept_handles() noexcept;

}  // namespace qelmar::http_detail
