#include "desktop/updater/update_download.hpp"

#include <chrono>
#include <optional>

#include "core/http/http_client.hpp"
#include "desktop/updater/update_check.hpp"

namespace qelmar::desktop::updater {

UpdateResult<std::string> download_update(const std::string& url,
                                          const std::filesystem::path& extra_ca_file,
                                          const ProgressSink& progress) {
  using namespace std::chrono_literals;
  // No bound on the whole transfer (archives are large, lines slow), but a stalled one ends.
  auto client = HttpClient::create(
      {.connect_timeout = 30s, .idle_timeout = 60s, .extra_ca_file = extra_ca_file});
  if (!client) return update_error(client.error().to_string());

  std::string body;
  std::optional<HttpStatus> refused;
  auto emit = [&](nlohmann::ordered_json payload) {
    if (progress) progress(payload);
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
        body.append(piece);
        emit({{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
        return {};
      },
      [&](std::optional<std::uint64_t> length) {
        nlohmann::ordered_json data = {{"contentLength", nullptr}};
        if (length) data["contentLength"] = *length;
        emit({{"event", "Started"}, {"data", std::move(data)}});
      }};
  auto status = client->get_stream(
      url, {"Accept: application/octet-stream", "User-Agent: " + updater_user_agent()}, handler);
  if (refused) return update_error("Download request failed with status: " + refused->to_string());
  if (!status) return update_error(status.error().to_string());
  emit({{"event", "Finished"}});
  return body;
}

}  // namespace qelmar::desktop::updater
