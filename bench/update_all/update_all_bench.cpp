// update_all_bench [items] [MiB per package] [latency ms] [MB/s per connection]
//
// Serves `items` material packs (32 of 8 MiB by default) from a loopback HTTPS server that waits
// `latency` ms (50) before each answer and sends each connection at most `rate` MB/s (20), like a
// CDN edge. For each mode the packs are first installed at 1.0.0 (unthrottled, not timed), then
// the catalog offers 1.1.0 and `qelmar update --all --jobs N` runs in this process:
//   baseline  --jobs 1 (one download after another)
//   ours      --jobs 4 (four downloads at once, installs one at a time)
// and prints both times, the ratio ours / baseline (goal <= 0.35) and the peak RSS.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/install/tests/zip_builder.hpp"
#include "desktop/cli.hpp"
#include "desktop/commands/command_table.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Defaults for the four positional arguments; main replaces only those given.
struct Setup {
  int items = 32;
  std::size_t mib = 8;
  int latency_ms = 50;
  double rate_mb_s = 20;
};

// Both versions of every pack are registered once, at construction, with identical bytes. offer()
// then decides which version the catalog lists and whether packages are slowed. The handlers
// capture `this`, so the object must stay at one address while the server runs.
class Edge {
 public:
  Edge(const Setup& setup, std::string package) : setup_(setup), package_(std::move(package)) {
    sha256_ = qelmar::test::sha256_hex(package_);
    // One shared copy serves all routes. The content provider runs after the handler has returned,
    // so it holds its own reference to the bytes.
    auto bytes = std::make_shared<std::string>(package_);
    for (const char* version : {"1.0.0", "1.1.0"}) {
      for (int i = 0; i < setup.items; ++i) {
        server_.handle(
            path(i, version), [this, bytes](const httplib::Request&, httplib::Response& response) {
              // Read once per request: a download keeps the pace it started with even if offer()
              // changes the flag meanwhile.
              const bool slow = throttled_.load();
              if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(setup_.latency_ms));
              // The pause after which one 64 KiB block keeps to the rate. At 20 MB/s, 65536 / 20e6
              // s is 3276.8 microseconds, cut to 3276; an 8 MiB package has about 128 blocks and
              // so takes at least 0.42 s.
              const double block = 65536;
              const auto pause = std::chrono::microseconds(
                  static_cast<long long>(block / (setup_.rate_mb_s * 1e6) * 1e6));
              response.set_content_provider(
                  bytes->size(), "application/zip",
                  [bytes, slow, pause](std::size_t offset, std::size_t length,
                                       httplib::DataSink& sink) {
                    // Sends at most one block per call; the library calls again with a higher
                    // offset until the whole length has gone out.
                    const std::size_t n = std::min<std::size_t>(length, 65536);
                    // Each response sleeps on its own, so the limit holds per connection. Four
                    // downloads at once can together reach four times the rate, which is the gain
                    // being measured.
                    if (slow) std::this_thread::sleep_for(pause);
                    sink.write(bytes->data() + offset, n);
                    return true;
                  });
            });
      }
    }
  }

  void offer(const std::string& version, bool throttled) {
    throttled_ = throttled;
    auto items = json::array();
    for (int i = 0; i < setup_.items; ++i) {
      // The names must match the ones update_seconds passes to `install`: pack0, pack1 and so on.
      const std::string id = "pack" + std::to_string(i);
      items.push_back({{"id", id},
                       {"name", id},
                       {"kind", "asset"},
                       {"format", "zip_asset"},
                       {"host", "photoshop"},
                       {"version", version},
                       {"download_url", server_.url(path(i, version))},
                       {"sha256", sha256_},
                       {"size_bytes", package_.size()},
                       {"install_name", id}});
    }
    server_.serve_bytes("/download/varnel/materials.json",
                        json{{"schema_version", 1}, {"items", items}}.dump());
  }

  const qelmar::test::HttpsTestServer& server() const { return server_; }

 private:
  static std::string path(int i, const std::string& version) {
    // Used both to register the routes and to write the catalog's addresses, so the two always
    // agree: path(3, "1.1.0") is "/packs/pack3-1.1.0.zip".
    return "/packs/pack" + std::to_string(i) + "-" + version + ".zip";
  }

  Setup setup_;
  std::string package_;
  std::string sha256_;
  std::atomic<bool> throttled_ = false;
  qelmar::test::HttpsTestServer server_;
};

int run_cli(const qelmar::desktop::Dispatcher& commands, const std::filesystem::path& data,
            std::vector<std::string> args) {
  // The views point into `args`, which this function owns by value, so they stay valid during the
  // call.
  std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out, err;
  const qelmar::desktop::CliEnvironment environment{
      .commands = commands,
      .register_plugins = {},
      .app_data_dir = [data] { return std::optional<std::filesystem::path>(data); },
  };
  const auto outcome = qelmar::desktop::run_cli(environment, views, out, err);
  // Standard output is collected and dropped, so that command output does not mix with the
  // benchmark's figures; error text appears only when a run fails.
  if (outcome.exit_code != 0) std::fprintf(stderr, "%s", err.str().c_str());
  return outcome.exit_code;
}

// Seconds of one update --all with `jobs` downloads at once, from a fresh install at 1.0.0;
// nothing when a run failed.
std::optional<double> update_seconds(Edge& edge, const qelmar::desktop::Dispatcher& commands,
                                     int items, unsigned jobs) {
  // A separate data folder per call, so the second measurement does not find the packs updated by
  // the first.
  qelmar::test::TempDir data;
  edge.offer("1.0.0", false);
  std::vector<std::string> install{"install", "--refresh"};
  for (int i = 0; i < items; ++i) install.push_back("pack" + std::to_string(i));
  if (run_cli(commands, data.path(), install) != 0) return std::nullopt;
  // Only after the packs are in place does the catalog move on; offered earlier, 1.1.0 would be
  // installed straight away and leave nothing to update. The throttle starts here too, so the
  // untimed install stays fast.
  edge.offer("1.1.0", true);
  const auto start = Clock::now();
  const int code =
      run_cli(commands, data.path(),
              {"update", "--all", "--refresh", "--json", "--jobs", std::to_string(jobs)});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (code != 0) return std::nullopt;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  Setup setup;
  if (argc > 1) setup.items = std::atoi(argv[1]);
  if (argc > 2) setup.mib = static_cast<std::size_t>(std::atoi(argv[2]));
  if (argc > 3) setup.latency_ms = std::atoi(argv[3]);
  if (argc > 4) setup.rate_mb_s = std::atof(argv[4]);

  qelmar::test::TempDir work;
  std::string noise(setup.mib * 1024 * 1024, '\0');
  // A linear congruential generator; unsigned arithmetic wraps at 2^32, as it relies on. Bits 16
  // to 23 are used because the lowest bits repeat after short periods. The first state is
  // 3554416254, which gives the byte 0xdc. Such noise hardly compresses, so the package stays
  // close to the requested size.
  unsigned state = 12345;
  for (auto& c : noise) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 16);
  }
  qelmar::test::write_zip(work / "pack.zip", {{"pack/noise.bin", noise}});
  Edge edge(setup, qelmar::test::read_file(work / "pack.zip"));
  // The edge must exist first, since its port and CA file go into the settings.
  const auto commands = qelmar::desktop::make_command_dispatcher(
      {.host = "127.0.0.1:" + std::to_string(edge.server().port()),
       .extra_ca_file = edge.server().ca_file(),
       .demo_domain = "demo.qelmar.invalid",
       .catalog_keys = {}});

  // The runs follow one another, never overlapping, so neither takes processor time or bandwidth
  // from the other. Each call puts the catalog back to 1.0.0 first.
  const auto serial_run = update_seconds(edge, commands, setup.items, 1);
  const auto parallel_run = update_seconds(edge, commands, setup.items, 4);
  // run_cli has already printed the error text by now.
  if (!serial_run || !parallel_run) return 1;
  const double serial = *serial_run, parallel = *parallel_run;
  rusage usage{};
  // The peak covers the whole life of the process, with the untimed installs and both updates, so
  // it cannot be assigned to one mode.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("update --all of %d packages of %zu MiB, %d ms latency, %.0f MB/s per connection\n",
              setup.items, setup.mib, setup.latency_ms, setup.rate_mb_s);
  std::printf("baseline --jobs 1  %8.2f s\n", serial);
  std::printf("ours     --jobs 4  %8.2f s\n", parallel);
  // Lower is better: 20 s with one job and 6 s with four give 0.300, which meets the goal.
  std::printf("ratio ours / baseline: %.3f (goal <= 0.35)\n", parallel / serial);
  std::printf("peak RSS of the process (server included): %.1f MiB\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
