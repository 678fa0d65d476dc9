/*
 * Streams an update into a file piece by piece, under a size limit, a minimum rate and a stop
 * token, and sends progress events to the sink. The callbacks note why they ended a transfer in
 * local variables, and after get_stream returns these decide which error text the caller gets. The
 * function does not remove a partly written file on failure, so that is left to the caller.
 */
#include "desktop/updater/update_download.hpp"

#include <exception>
#include <new>
#include <optional>

#include "core/http/http_client.hpp"
#include "core/system/file_descriptor.hpp"
#include "desktop/updater/update_check.hpp"

namespace qelmar::desktop::updater {
namespace {

using Clock = std::chrono::steady_clock;

// Fails a transfer whose rate over a window falls below the floor.
class RateFloor {
 public:
  explicit RateFloor(const DownloadLimits& limits) : limits_(limits) {}

  // Adds up the bytes of the current window and judges them once it has lasted long enough; then a
  // new window starts, so an early burst cannot make up for a later crawl. With the default
  // limits, 30000 bytes in 30 s are 1000 per second and fail, while 30720 bytes just pass. It runs
  // only when a piece arrives; silence is caught by the client's idle time-out, set to the same
  // length.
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
  DownloadLimits limits_;
  // Runs from construction, so the time spent connecting counts towards the first window.
  Clock::time_point window_start_ = Clock::now();
  std::uint64_t window_bytes_ = 0;
};

}  // namespace

TextResult<std::uint64_t> download_update(const std::string& url,
                                          const std::filesystem::path& extra_ca_file,
                                          const std::filesystem::path& file, std::stop_token stop,
                                          const ProgressSink& progress,
                                          const DownloadLimits& limits) {
  using namespace std::chrono_literals;
  // Tested before the file is opened, so a request cancelled this early does not touch it.
  if (stop.stop_requested()) return text_error(std::string(download_cancelled_error));
  // No bound on the whole transfer (archives are large, lines slow), but the rate has a floor.
  auto client = HttpClient::create(
      {.connect_timeout = 30s, .idle_timeout = limits.rate_window, .extra_ca_file = extra_ca_file});
  QELMAR_CHECK_WITH(client, error_text);
  auto out = FileDescriptor::create_truncate(file);
  if (!out) return text_error("cannot write the update: " + out.error().to_string());

  std::uint64_t written = 0;
  std::optional<std::string> stopped;  // why the handler ended the transfer
  std::optional<HttpStatus> refused;
  bool announced_too_large = false;
  RateFloor floor(limits);
  auto emit = [&](const nlohmann::ordered_json& payload) {
    if (progress) progress(payload);
  };
  // Keeps the exact text for the caller, since the error that comes back through get_stream is not
  // what gets reported.
  auto end_with = [&](std::string why) -> Result<void> {
    stopped = std::move(why);
    return fail(CoreError::download_failed(*stopped));
  };
  // The callbacks run inside libcurl, which no exception may cross.
  auto guarded = [&](auto&& step) -> Result<void> {
    try {
      return step();
    } catch (const std::bad_alloc&) {
      return end_with("the updater ran out of memory");
    } catch (const std::exception& error) {
      return end_with("the updater failed: " + std::string(error.what()));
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
          // The length callback cannot return a failure, so an exception caught there is only
          // noted in `stopped` and ends the transfer here, at the next piece.
          if (stopped) return fail(CoreError::download_failed(*stopped));
          if (stop.stop_requested()) return end_with(std::string(download_cancelled_error));
          // An announced length over the limit fails before the first byte is written. The running
          // check covers a missing or wrong length; `written` never exceeds the limit, so the
          // subtraction cannot wrap.
          if (announced_too_large || piece.size() > limits.max_bytes - written) {
            return end_with("the update is larger than " + std::to_string(limits.max_bytes) +
                            " bytes");
          }
          if (auto stored = out->write_all(piece); !stored) {
            return end_with("cannot write the update: " + stored.error().to_string());
          }
          // Counted and reported only after the write succeeded, so the chunk lengths add up to
          // the bytes stored.
          written += piece.size();
          emit({{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
          if (floor.too_slow(piece.size())) {
            return end_with("the update download is too slow: under " +
                            std::to_string(limits.min_bytes_per_second) + " bytes per second for " +
                            std::to_string(limits.rate_window.count()) + " s");
          }
          return {};
        });
      },
      [&](std::optional<std::uint64_t> length) {
        (void)guarded([&]() -> Result<void> {
          nlohmann::ordered_json data = {{"contentLength", nullptr}};
          if (length) data["contentLength"] = *length;
          // Set before the event is sent, so it holds even if the sink throws.
          announced_too_large = length && *length > limits.max_bytes;
          emit({{"event", "Started"}, {"data", std::move(data)}});
          return {};
        });
      },
      stop};
  auto status = client->get_stream(
      url, {"Accept: application/octet-stream", "User-Agent: " + updater_user_agent()}, handler);
  // The order matters: a refusal or a stop inside a callback also makes `status` an error, so the
  // specific reasons are tested first.
  if (refused) return text_error("Download request failed with status: " + refused->to_string());
  if (stopped) return text_error(*stopped);
  // Covers a stop while no piece was arriving, and also one that came after the last piece: a
  // complete transfer then still counts as cancelled.
  if (stop.stop_requested()) return text_error(std::string(download_cancelled_error));
  QELMAR_CHECK_WITH(status, error_text);
  // Closing can bring up a delayed write error, so it is checked before "Finished" is sent and the
  // size returned.
  if (auto closed = out->close(); !closed) {
    return text_error("cannot write the update: " + closed.error().to_string());
  }
  emit({{"event", "Finished"}});
  return written;
}

}  // namespace qelmar::desktop::updater
