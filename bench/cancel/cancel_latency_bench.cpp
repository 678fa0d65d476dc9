// How soon does a cancelled download end? start_install of a 1 GiB package served over loopback
// HTTPS; once 128 MiB have arrived, cancel_install, and the time from that call to the task's
// final ("cancelled") event. Five runs, each from an empty downloads folder. Baseline: the time
// the same transfer takes for one 64 KiB block at that point (the gap between two progress
// events), so the ratio says how many blocks a cancel costs. Goal: at most 100 ms.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "core/manager/task_status.hpp"
#include "core/model/catalog.hpp"
#include "desktop/install/install_tasks.hpp"
#include "desktop/install/task_runner.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qelmar::desktop::InstallTaskUpdate;
namespace task_status = qelmar::task_status;

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
  constexpr std::uint64_t kSize = 1ull << 30;
  constexpr std::uint64_t kCancelAt = 128ull << 20;
  qelmar::test::TempDir work;
  qelmar::test::HttpsTestServer server;
  const auto package = work / "big.zip";
  std::ofstream(package).close();
  fs::resize_file(package, kSize);  // sparse: the server streams zeros from the page cache
  server.serve_file("/big.zip", package);

  qelmar::CatalogItem item;
  item.id = "bench-big";
  item.name = "bench";
  item.kind = qelmar::PackageKind::Asset;
  item.format = qelmar::PackageFormat::ZipAsset;
  item.version = "1.0.0";
  item.download_url = server.url("/big.zip");
  item.sha256 = std::string(64, '0');  // never reached: every run is cancelled
  item.size_bytes = kSize;
  item.install_name = "bench-big";

  qelmar::desktop::TaskRunner tasks;
  const auto app_data = work / "app";
  const qelmar::desktop::ShellContext context{.app_data_dir = app_data,
                                              .vendor = {.host = "127.0.0.1",
                                                         .extra_ca_file = server.ca_file(),
                                                         .demo_domain = "x.invalid",
                                                         .catalog_keys = {}},
                                              .tasks = &tasks};

  std::vector<double> latencies;
  std::vector<double> block_gaps;
  for (int run = 0; run < 5; ++run) {
    fs::remove_all(app_data / "downloads");
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point last_block{}, reached{}, ended{};
    double gap = 0;
    std::string final_status;
    auto started =
        qelmar::desktop::start_install(context, item, [&](const InstallTaskUpdate& update) {
          const auto now = Clock::now();
          std::lock_guard lock(mutex);
          if (update.status == task_status::kDownloading && reached == Clock::time_point{}) {
            if (last_block != Clock::time_point{}) gap = milliseconds(now - last_block);
            last_block = now;
            if (update.downloaded_bytes >= kCancelAt) {
              reached = now;
              changed.notify_all();
            }
          }
          if (task_status::is_final(update.status)) {
            ended = now;
            final_status = update.status;
            changed.notify_all();
          }
        });
    if (!started) {
      std::fprintf(stderr, "start_install: %s\n", started.error().c_str());
      return 1;
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return reached != Clock::time_point{} || !final_status.empty(); });
    lock.unlock();
    const auto asked = Clock::now();
    auto cancelled = qelmar::desktop::cancel_install(&tasks, *started);
    lock.lock();
    changed.wait(lock, [&] { return !final_status.empty(); });
    if (!cancelled || final_status != task_status::kCancelled) {
      std::fprintf(stderr, "run %d ended %s\n", run, final_status.c_str());
      return 1;
    }
    latencies.push_back(milliseconds(ended - asked));
    block_gaps.push_back(gap);
  }

  std::sort(latencies.begin(), latencies.end());
  std::sort(block_gaps.begin(), block_gaps.end());
  const double median = latencies[latencies.size() / 2];
  const double worst = latencies.back();
  const double block = block_gaps[block_gaps.size() / 2];
  std::printf("package: %llu bytes over loopback HTTPS, cancelled after %llu bytes, 5 runs\n",
              static_cast<unsigned long long>(kSize), static_cast<unsigned long long>(kCancelAt));
  std::printf("cancel_install to final event: median %.3f ms, worst %.3f ms\n", median, worst);
  std::printf("one 64 KiB block of the same transfer (baseline): %.3f ms\n", block);
  std::printf("ratio cancel latency / one block: %.1f\n", block > 0 ? median / block : 0.0);
  std::printf("ratio worst latency / 100 ms goal: %.3f (target <= 1.0)\n", worst / 100.0);
  return 0;
}
