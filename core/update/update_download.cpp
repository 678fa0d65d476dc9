/*
 * Streams an update archive from the server straight into a file while enforcing a size limit, a
 * minimum rate and cancellation. The handler's callbacks run during get_stream and share local
 * state with download_update: the bytes written, the refused status and the first reason for
 * stopping. Each piece is checked, written, counted, reported to the sink and then measured
 * against the rate floor. Once the transfer ends, that recorded state is consulted before the
 * client's own result, so the caller gets the specific cause.
 */
#include "core/update/update_download.hpp"

#include <exception>
#include <new>

#include "core/http/http_client.hpp"
#include "core/system/file_descriptor.hpp"

namespace qelmar {
namespace {

using Clock = std::chrono::steady_clock;

// Fails a transfer whose rate over a window falls below the floor.
class RateFloor {
 public:
  explicit RateFloor(const UpdateDownloadLimits& limits) : limits_(limits) {}

  // Adds a piece to the current window and judges the rate only once the window has lasted
  // rate_window, then starts a new one. With 30 s and 1024 bytes per second, 30000 bytes in 30 s
  // make 1000 per second and fail; 30720 just pass. It runs only when a piece arrives, so a silent
  // connection is left to the client's idle_timeout.
  bool too_slow(std::uint64_t received) {
    const auto now = Clock::now();
    window_bytes_ += received;
    const auto elapsed = now - window_start_;
    if (elapsed < limits_.rate_window) return false;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (static_cast<double>(window_bytes_) / seconds <
        static_cast<double>(limits_.min_bytes_per_second)) {
      return true;
    }
    window_start_ = now;
    window_bytes_ = 0;
    return false;
  }

 private:
  UpdateDownloadLimits limits_;
  // The first window opens at construction, before the request starts, so connecting counts
  // towards it.
  Clock::time_point window_start_ = Clock::now();
  std::uint64_t window_bytes_ = 0;
};

tl::unexpected<CoreError> cancelled() {
  return fail(CoreError::cancelled(std::string(download_cancelled_error)));
}

tl::unexpected<CoreError> cannot_write(const CoreError& error) {
  return fail(CoreError::download_failed("cannot write the update: " + error.to_string()));
}

}  // namespace

Result<std::uint64_t> download_update(const std::string& url, const UpdateSettings& settings,
                                      const std::filesystem::path& file, std::stop_token stop,
                                      const UpdateProgressSink& progress,
                                      const UpdateDownloadLimits& limits) {
  using namespace std::chrono_literals;
  if (stop.stop_requested()) return cancelled();
  // No bound on the whole transfer (archives are large, lines slow), but the rate has a floor.
  QELMAR_LET(client, HttpClient::create({.connect_timeout = 30s,
                                         .idle_timeout = limits.rate_window,
                                         .extra_ca_file = settings.extra_ca_file}));
  auto out = FileDescriptor::create_truncate(file);
  if (!out) return cannot_write(out.error());

  std::uint64_t written = 0;
  std::optional<CoreError> stopped;  // why the handler ended the transfer
  std::optional<HttpStatus> refused;
  bool announced_too_large = false;
  RateFloor floor(limits);
  auto emit = [&](const UpdateProgress& step) {
    if (progress) progress(step);
  };
  // Keeps the reason in stopped as well as returning it, because the code after get_stream reads
  // it from there.
  auto end_with = [&](CoreError why) -> Result<void> {
    stopped = std::move(why);
    return fail(*stopped);
  };
  // The callbacks run inside libcurl, which no exception may cross (the sink may throw).
  auto guarded = [&](auto&& step) -> Result<void> {
    try {
      return step();
    } catch (const std::bad_alloc&) {
      return end_with(CoreError::download_failed("the updater ran out of memory"));
    } catch (const std::exception& error) {
      return end_with(
          CoreError::download_failed("the updater failed: " + std::string(error.what())));
    }
  };
  HttpStreamHandler handler{
      [&](HttpStatus status) -> Result<void> {
        if (!status.is_success()) {
          refused = status;
          return fail(CoreError::download_failed(status.to_string()));
        }
        return {};
      },
      [&](std::string_view piece) -> Result<void> {
        return guarded([&]() -> Result<void> {
          // The length callback returns nothing and so cannot end the transfer itself; a failure
          // recorded there takes effect at the first piece.
          if (stopped) return fail(*stopped);
          if (stop.stop_requested()) {
            return end_with(CoreError::cancelled(std::string(download_cancelled_error)));
          }
          // written never exceeds max_bytes, so the subtraction cannot wrap. An announced length
          // over the limit is refused before anything is written.
          if (announced_too_large || piece.size() > limits.max_bytes - written) {
            return end_with(CoreError::download_failed(
                "the update is larger than " + std::to_string(limits.max_bytes) + " bytes"));
          }
          // Writing comes before counting and reporting, so a Received step always stands for
          // bytes already handed to the file.
          if (auto stored = out->write_all(piece); !stored) {
            return end_with(cannot_write(stored.error()).value());
          }
          written += piece.size();
          emit({.stage = UpdateProgress::Stage::Received, .chunk_length = piece.size()});
          if (floor.too_slow(piece.size())) {
            return end_with(CoreError::download_failed(
                "the update download is too slow: under " +
                std::to_string(limits.min_bytes_per_second) + " bytes per second for " +
                std::to_string(limits.rate_window.count()) + " s"));
          }
          return {};
        });
      },
      [&](std::optional<std::uint64_t> length) {
        (void)guarded([&]() -> Result<void> {
          // Set before the sink is called, so that a throwing sink cannot lose it.
          announced_too_large = length && *length > limits.max_bytes;
          emit({.stage = UpdateProgress::Stage::Started, .content_length = length});
          return {};
        });
      },
      stop};
  auto status = client.get_stream(
      url, {"Accept: application/octet-stream", "User-Agent: " + update_user_agent(settings)},
      handler);
  if (refused) {
    return fail(
        CoreError::download_failed("Download request failed with status: " + refused->to_string()));
  }
  if (stopped) return fail(std::move(*stopped));
  // A stop while nothing arrives ends the transfer without any callback recording it, so the token
  // is asked again before status is read as a connection failure.
  if (stop.stop_requested()) return cancelled();
  QELMAR_CHECK(status);
  // Closing can still report a failed write, so Finished is sent only after it succeeds.
  if (auto closed = out->close(); !closed) return cannot_write(closed.error());
  emit({.stage = UpdateProgress::Stage::Finished});
  return written;
}

}  // namespace qelmar
