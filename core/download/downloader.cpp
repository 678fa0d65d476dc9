#include "core/download/downloader.hpp"

#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/download/block_size.hpp"
#include "core/download/local_source.hpp"
#include "core/download/mirror_layout.hpp"
#include "core/download/partial_digest.hpp"
#include "core/download/sha256.hpp"
#include "core/error/error.hpp"
#include "core/error/stop.hpp"
#include "core/model/identifier.hpp"
#include "core/system/file_descriptor.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void report(const DownloadProgress& progress, std::uint64_t done, std::uint64_t total) {
  if (progress) progress(done, total);
}

// Size of the partial file, 0 when there is none.
std::uint64_t partial_size(const fs::path& partial) {
  std::error_code ec;
  auto size = fs::file_size(partial, ec);
  return ec ? 0 : size;
}

// Whether `path` is a regular file (links followed) of `size` bytes.
bool whole_size(const fs::path& path, std::uint64_t size) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const auto actual = fs::file_size(path, ec);
  return !ec && actual == size;
}

std::string lower_hex(std::string_view digest) {
  std::string lower(digest);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The existing destination when it already is the expected file.
// Fails only when stopped.
Result<std::optional<std::string>> reusable_digest(const DownloadRequest& request,
                                                   const std::stop_token& stop) {
  std::error_code ec;
  if (!fs::is_regular_file(request.destination, ec)) return std::nullopt;
  auto size = fs::file_size(request.destination, ec);
  if (ec || size != request.expected_size) return std::nullopt;
  auto digest = sha256_file(request.destination, stop);
  if (!digest && is_cancelled(digest.error())) return fail(std::move(digest.error()));
  if (!digest || !same_digest(*digest, request.expected_sha256)) return std::nullopt;
  return std::optional<std::string>(std::move(*digest));
}

// Called once a source has answered, before its first byte is written.
using Started = std::function<Result<void>()>;

Result<void> copy_local(const fs::path& source, const fs::path& partial, std::uint64_t expected,
                        bool resume, const DownloadProgress& progress, const Started& started,
                        const std::stop_token& stop) {
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    return fail(CoreError::not_found("download source does not exist: " + source.string()));
  }
  const auto source_size = fs::file_size(source, ec);
  if (ec) return fail(CoreError::io(ec));
  std::uint64_t offset = resume ? partial_size(partial) : 0;
  if (offset > source_size || (!resume && partial_size(partial) > 0)) {
    QELMAR_CHECK(FileDescriptor::create_truncate(partial));
    offset = 0;
  }
  auto in = FileDescriptor::open_read(source);
  QELMAR_CHECK(in);
  QELMAR_CHECK(in->seek(offset));
  auto out = FileDescriptor::open_append(partial, true);
  QELMAR_CHECK(out);

  if (started) QELMAR_CHECK(started());
  report(progress, offset, expected);
  std::vector<char> buffer(kBlockSize);
  for (;;) {
    if (auto go_on = stop_point(stop, "download"); !go_on) return go_on;
    auto count = in->read(buffer.data(), buffer.size());
    QELMAR_CHECK(count);
    if (*count == 0) break;
    if (auto written = out->write_all({buffer.data(), *count}); !written) {
      return fail(written.error());
    }
    offset += *count;
    report(progress, offset, expected);
  }
  return out->close();
}

// Receives a response body into the partial file in blocks of at most 64 KiB.
class BodyWriter {
 public:
  BodyWriter(const DownloadProgress& progress, std::uint64_t expected)
      : progress_(progress), expected_(expected) {
    buffer_.reserve(kBlockSize);
  }

  void start(FileDescriptor file, std::uint64_t offset) {
    file_ = std::move(file);
    done_ = offset;
    report(progress_, done_, expected_);
  }

  Result<void> take(std::string_view piece) {
    while (!piece.empty()) {
      const size_t room = kBlockSize - buffer_.size();
      const size_t count = std::min(room, piece.size());
      buffer_.append(piece.data(), count);
      piece.remove_prefix(count);
      if (buffer_.size() == kBlockSize) {
        if (auto flushed = flush(); !flushed) return flushed;
      }
    }
    return {};
  }

  // Writes what is still buffered; used at the end of the body and after a failed transfer,
  // so that every byte received is kept for a resume.
  Result<void> flush() {
    if (buffer_.empty() || !file_) return {};
    if (auto written = file_->write_all(buffer_); !written) return written;
    done_ += buffer_.size();
    buffer_.clear();
    report(progress_, done_, expected_);
    return {};
  }

  Result<void> finish() {
    if (auto flushed = flush(); !flushed) return flushed;
    if (file_) return file_->close();
    return {};
  }

 private:
  const DownloadProgress& progress_;
  std::uint64_t expected_;
  std::optional<FileDescriptor> file_;
  std::uint64_t done_ = 0;
  std::string buffer_;
};

Result<void> fetch(const HttpClient& client, const std::string& url, const fs::path& partial,
                   std::uint64_t expected, bool resume, const DownloadProgress& progress,
                   const Started& started, const std::stop_token& stop) {
  if (url.compare(0, 8, "https://") != 0) return fail(CoreError::unsupported_url(url));
  const std::uint64_t resume_from = resume ? partial_size(partial) : 0;
  std::vector<std::string> headers;
  if (resume_from > 0) headers.push_back("Range: bytes=" + std::to_string(resume_from) + "-");

  BodyWriter writer(progress, expected);
  HttpStreamHandler handler{
      [&](HttpStatus status) -> Result<void> {
        if (!status.is_success()) {
          // A range ignored with 200 is a fresh transfer, handled below; this is any other
          // answer outside 2xx.
          return fail(CoreError::download_failed("HTTP " + status.to_string() + " from " + url));
        }
        if (started) QELMAR_CHECK(started());
        if (resume_from > 0 && status.code == 206) {
          auto file = FileDescriptor::open_append(partial, false);
          QELMAR_CHECK(file);
          writer.start(std::move(*file), resume_from);
          return {};
        }
        // A fresh transfer, also when the server ignored the range and sent everything.
        auto file = FileDescriptor::create_truncate(partial);
        QELMAR_CHECK(file);
        writer.start(std::move(*file), 0);
        return {};
      },
      [&](std::string_view piece) { return writer.take(piece); },
      {},
      stop,
  };
  auto status = client.get_stream(url, headers, handler);
  if (!status) {
    static_cast<void>(writer.flush());
    return fail(status.error());
  }
  return writer.finish();
}

// Checks the finished partial file. A file that fails is removed: resuming from it could
// never succeed (a complete but wrong file would ask for a range beyond its end for ever).
Result<std::string> verify(const fs::path& partial, const DownloadRequest& request,
                           const std::stop_token& stop) {
  std::error_code ec;
  const auto size = fs::file_size(partial, ec);
  if (ec) return fail(CoreError::io(ec));
  std::optional<CoreError> mismatch;
  std::string digest;
  if (size != request.expected_size) {
    mismatch = CoreError::verification_failed("size mismatch: expected " +
                                              std::to_string(request.expected_size) + ", got " +
                                              std::to_string(size));
  } else {
    // A stop keeps the partial file: it is whole and only needs this pass again.
    QELMAR_TRY(digest, sha256_file(partial, stop));
    if (!same_digest(digest, request.expected_sha256)) {
      mismatch = CoreError::verification_failed("SHA-256 mismatch: expected " +
                                                request.expected_sha256 + ", got " + digest);
    }
  }
  if (mismatch) {
    fs::remove(partial, ec);
    return fail(std::move(*mismatch));
  }
  return digest;
}

// One place a package may come from.
struct Source {
  std::string url;
  std::string mirror;  // its base, empty for the package's own address
};

// The mirrors in order, then the package's own address; offline, only the local ones.
std::vector<Source> sources_of(const DownloadRequest& request) {
  std::vector<Source> sources;
  for (const auto& base : request.mirrors) {
    sources.push_back({mirror_package_url(base, request.expected_sha256), base});
  }
  sources.push_back({request.url, {}});
  if (request.offline) {
    std::erase_if(sources, [](const Source& source) { return !local_source(source.url); });
  }
  return sources;
}

void log_line(const DownloadRequest& request, const std::string& line) {
  if (request.log) request.log(line);
}

// A partial file is resumed only from the source whose bytes it holds; another source starts
// afresh once it answers (a whole partial was verified before any source was asked). A partial
// without a source record came from the package's own address.
bool resumes_from(const fs::path& partial, const Source& source) {
  if (partial_size(partial) == 0) return false;
  const std::string recorded = recorded_partial_source(partial);
  return recorded.empty() ? source.mirror.empty() : recorded == source.url;
}

}  // namespace

Result<Downloader> Downloader::create(const fs::path& extra_ca_file,
                                      std::chrono::milliseconds mirror_connect_timeout) {
  HttpClientOptions options;
  options.connect_timeout = 60s;
  options.idle_timeout = 60s;
  options.extra_ca_file = extra_ca_file;
  auto client = HttpClient::create(options);
  QELMAR_CHECK(client);
  options.connect_timeout = mirror_connect_timeout;
  auto mirror_client = HttpClient::create(std::move(options));
  QELMAR_CHECK(mirror_client);
  return Downloader(std::move(*client), std::move(*mirror_client));
}

Result<DownloadReport> Downloader::download(const DownloadRequest& request,
                                            const DownloadProgress& progress,
                                            std::stop_token stop) const {
  if (request.expected_size == 0) {
    return fail(CoreError::verification_failed("expected package size must be greater than zero"));
  }
  if (request.destination.empty()) {
    return fail(CoreError::download_failed("destination cannot be empty"));
  }
  if (!request.mirrors.empty() && !is_sha256_hex(request.expected_sha256)) {
    return fail(CoreError::verification_failed("expected SHA-256 is not 64 hexadecimal digits"));
  }
  if (!request.check_existing && whole_size(request.destination, request.expected_size)) {
    report(progress, request.expected_size, request.expected_size);
    DownloadReport unread{lower_hex(request.expected_sha256), request.destination,
                          request.expected_size, false};
    unread.checked = false;
    return unread;
  }
  auto reusable = reusable_digest(request, stop);
  QELMAR_CHECK(reusable);
  if (*reusable) {
    report(progress, request.expected_size, request.expected_size);
    return DownloadReport{std::move(**reusable), request.destination, request.expected_size, false};
  }

  const auto sources = sources_of(request);
  if (sources.empty()) {
    return fail(CoreError::not_found("offline: no local copy of the package"));
  }
  std::error_code ec;
  if (auto parent = request.destination.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail(CoreError::io(ec));
  }
  const fs::path partial = partial_path(request.destination);
  auto resumed = claim_partial(partial, request.expected_sha256);
  QELMAR_CHECK(resumed);

  std::optional<std::string> digest;
  std::string delivered_by;
  // A partial file that is already whole (its verification was stopped) needs no transfer: a
  // range from its end would only be refused. It is checked as a whole, whatever its source.
  if (partial_size(partial) == request.expected_size) {
    report(progress, request.expected_size, request.expected_size);
    const std::string source = recorded_partial_source(partial);
    auto whole = verify(partial, request, stop);
    if (whole) {
      digest = std::move(*whole);
      for (const auto& base : request.mirrors) {
        if (mirror_package_url(base, request.expected_sha256) == source) delivered_by = base;
      }
    } else if (is_cancelled(whole.error())) {
      return fail(whole.error());
    } else if (request.mirrors.empty()) {
      forget_partial_digest(partial);
      return fail(whole.error());
    } else {
      log_line(request, "partial download discarded: " + whole.error().to_string());
      QELMAR_CHECK(claim_partial(partial, request.expected_sha256));
    }
  }

  for (size_t index = 0; !digest && index < sources.size(); ++index) {
    const Source& source = sources[index];
    const bool mirror = !source.mirror.empty();
    const auto local = local_source(source.url);
    bool answered = false;
    const Started started = [&]() -> Result<void> {
      answered = true;
      QELMAR_CHECK(record_partial_source(partial, source.url));
      if (request.on_source) request.on_source(source.mirror);
      return {};
    };
    std::optional<CoreError> last_error;
    for (unsigned attempt = 0; attempt <= request.retries; ++attempt) {
      QELMAR_CHECK(stop_point(stop, "download"));
      const bool resume = resumes_from(partial, source);
      const auto before = resume ? partial_size(partial) : 0;
      answered = false;
      auto done = local ? copy_local(*local, partial, request.expected_size, resume, progress,
                                     started, stop)
                        : fetch(mirror ? mirror_client_ : client_, source.url, partial,
                                request.expected_size, resume, progress, started, stop);
      if (done) {
        last_error.reset();
        break;
      }
      if (is_cancelled(done.error())) return fail(CoreError::cancelled("download"));
      last_error = std::move(done.error());
      // A mirror that delivered nothing is not asked again.
      if (mirror && (!answered || partial_size(partial) <= before)) break;
    }
    if (last_error) {
      if (!mirror) return fail(CoreError::download_failed(last_error->to_string()));
      log_line(request, "mirror " + mirror_display_name(source.mirror) +
                            " skipped: " + last_error->to_string());
      continue;
    }
    auto checked = verify(partial, request, stop);
    if (!checked) {
      // A stopped check keeps the partial file and its record for the next start; a failed one
      // has discarded the file.
      if (is_cancelled(checked.error())) return fail(checked.error());
      if (!mirror) {
        forget_partial_digest(partial);
        return fail(checked.error());
      }
      log_line(request, "mirror " + mirror_display_name(source.mirror) +
                            " skipped: " + checked.error().to_string());
      QELMAR_CHECK(claim_partial(partial, request.expected_sha256));
      continue;
    }
    digest = std::move(*checked);
    delivered_by = source.mirror;
  }
  if (!digest) {
    // Only when offline: no local source had the package.
    return fail(CoreError::not_found("offline: no local copy of the package"));
  }

  if (fs::exists(fs::symlink_status(request.destination, ec))) {
    if (fs::is_directory(request.destination, ec)) {
      return fail(CoreError::download_failed("destination is a directory: " +
                                             request.destination.string()));
    }
    fs::remove(request.destination, ec);
    if (ec) return fail(CoreError::io(ec));
  }
  fs::rename(partial, request.destination, ec);
  if (ec) return fail(CoreError::io(ec));
  forget_partial_digest(partial);
  return DownloadReport{std::move(*digest), request.destination, request.expected_size, *resumed,
                        std::move(delivered_by)};
}

}  // namespace qelmar
