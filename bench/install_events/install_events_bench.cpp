// Does forwarding every download block as an "install-task-updated" event slow the download?
//
// A 64 MiB material pack (one stored entry of random bytes) is served by a loopback HTTPS server.
// Baseline: Downloader::download of it with a progress callback that does nothing. Measured:
// start_install of the same item, from the call until the "installing" event (the download
// phase, about 1,024 "downloading" events turned into JSON and handed to an emitter), and until
// "completed" for information. Best of three runs each; prints the ratio (target: at most 1.1).

#include <openssl/evp.h>
#include <zip.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>

#include "core/download/downloader.hpp"
#include "core/manager/manager.hpp"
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

// Hashes the whole buffer in one call and writes each digest byte as two lower-case hex digits,
// padded with a zero: byte 10 becomes "0a". SHA-256 gives 32 bytes, so the result has 64
// characters.
std::string hex_sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  // Two digits and the terminating zero that snprintf writes.
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

// A zip with one stored entry of `size` random bytes.
std::string make_package(const fs::path& path, std::size_t size) {
  std::string payload(size, '\0');
  // The fixed seed gives the same payload on every run, so results from separate runs compare the
  // same package.
  std::mt19937_64 random(42);
  // Only whole groups of 8 bytes are filled, so the copy never runs past the end. A size of 20
  // would fill bytes 0 to 15 and leave the last 4 zero; 64 MiB divides evenly.
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    auto value = random();
    std::memcpy(payload.data() + i, &value, 8);
  }
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // The last argument, 0, leaves the buffer with the caller: libzip neither copies nor frees it.
  // It reads the data in zip_close, so payload must stay alive and unchanged until then.
  zip_source_t* source = zip_source_buffer(archive, payload.data(), payload.size(), 0);
  zip_int64_t index = zip_file_add(archive, "pack/texture.bin", source, ZIP_FL_ENC_UTF_8);
  // Storing without compression keeps the archive slightly larger than the payload, so the number
  // of bytes downloaded follows from `size`.
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  zip_close(archive);
  // The finished archive is read back because the catalog item needs the digest and size of the
  // file as served, zip headers included, not those of the payload.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::string bytes;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  qelmar::test::TempDir work;
  qelmar::test::HttpsTestServer server;
  const auto package = work / "pack.zip";
  // 64u << 20 is 67,108,864 bytes of payload; the package is a little larger.
  const std::string bytes = make_package(package, 64u << 20);
  server.serve_file("/pack.zip", package);

  qelmar::CatalogItem item;
  item.id = "bench-pack";
  item.name = "bench";
  item.kind = qelmar::PackageKind::Asset;
  item.format = qelmar::PackageFormat::ZipAsset;
  item.version = "1.0.0";
  item.download_url = server.url("/pack.zip");
  item.sha256 = hex_sha256(bytes);
  item.size_bytes = bytes.size();
  item.install_name = "bench-pack";

  auto downloader = qelmar::Downloader::create(server.ca_file());
  if (!downloader) {
    std::fprintf(stderr, "downloader: %s\n", downloader.error().to_string().c_str());
    return 1;
  }

  // A start value far above any real time, in seconds, so the first run always replaces it in
  // std::min.
  double baseline = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto destination = work / ("plain-" + std::to_string(run) + ".zip");
    auto start = Clock::now();
    auto report = downloader->download({.url = item.download_url,
                                        .destination = destination,
                                        .expected_sha256 = item.sha256,
                                        .expected_size = item.size_bytes,
                                        .retries = 2},
                                       [](std::uint64_t, std::uint64_t) {});
    // The clock is read before the result is checked, but a failed run ends the program, so its
    // time is never printed.
    baseline = std::min(baseline, seconds(Clock::now() - start));
    if (!report) {
      std::fprintf(stderr, "download: %s\n", report.error().to_string().c_str());
      return 1;
    }
    // Done after the clock has stopped; it keeps the three 64 MiB copies from piling up in the
    // work folder.
    fs::remove(destination);
  }

  // The same download through the manager (task rows written, no events), which is what the
  // worker runs before its "installing" event.
  double manager_baseline = 1e9;
  for (int run = 0; run < 3; ++run) {
    // Each run gets its own folder, and with it its own state database and download path, so no
    // run finds rows or files left by an earlier one.
    const auto folder = work / ("manager-" + std::to_string(run));
    // Opening the manager falls inside the measured time, so this baseline includes the cost of
    // opening the database as well as the download.
    auto start = Clock::now();
    auto manager = qelmar::RizovevManager::open(folder / "state.sqlite", server.ca_file());
    if (!manager) {
      std::fprintf(stderr, "manager: %s\n", manager.error().to_string().c_str());
      return 1;
    }
    auto report = manager->download_item(item, folder / "downloads" / "bench-pack-1.0.0.zip",
                                         [](std::uint64_t, std::uint64_t) {});
    manager_baseline = std::min(manager_baseline, seconds(Clock::now() - start));
    if (!report) {
      std::fprintf(stderr, "manager download: %s\n", report.error().to_string().c_str());
      return 1;
    }
  }

  // Shared by the three runs. Each context holds only a pointer to it, so it is declared outside
  // the loop and outlives them.
  qelmar::desktop::TaskRunner tasks;
  double download_phase = 1e9;
  double whole = 1e9;
  std::size_t events = 0;
  for (int run = 0; run < 3; ++run) {
    const auto app_data = work / ("app-" + std::to_string(run));
    // The update callback holds these locals by reference. The iteration must therefore not move
    // on before the final update has come, which the wait below ensures.
    std::mutex mutex;
    std::condition_variable changed;
    // The zero time point means "not yet"; the wait below tests `ended` against it.
    Clock::time_point installing{}, ended{};
    std::size_t count = 0;
    bool ok = false;
    qelmar::desktop::ShellContext context{.app_data_dir = app_data,
                                          .vendor = {.host = "127.0.0.1",
                                                     .extra_ca_file = server.ca_file(),
                                                     .demo_domain = "x.invalid",
                                                     .catalog_keys = {}},
                                          .tasks = &tasks};
    auto start = Clock::now();
    auto started =
        qelmar::desktop::start_install(context, item, [&](const InstallTaskUpdate& update) {
          // What the command table does with every update: JSON for the page.
          auto payload = qelmar::desktop::to_json(update).dump();
          // The JSON is built before the lock is taken, on the thread that delivers the update, so
          // its cost slows that thread just as it would in real use.
          std::lock_guard lock(mutex);
          // Counts updates of every status, so the printed number is a little higher than the
          // number of "downloading" events.
          ++count;
          if (update.status == task_status::kInstalling) installing = Clock::now();
          if (update.status == task_status::kCompleted || update.status == task_status::kFailed) {
            ok = update.status == task_status::kCompleted && !payload.empty();
            ended = Clock::now();
            // Notifying under the lock means the waiting thread cannot return from its wait, and
            // leave the iteration, until the callback has let go of the mutex.
            changed.notify_all();
          }
        });
    if (!started) {
      std::fprintf(stderr, "start_install: %s\n", started.error().c_str());
      return 1;
    }
    std::unique_lock lock(mutex);
    // The condition is tested under the lock before sleeping, so an install that ended before this
    // line is not missed. It also filters out spurious wake-ups.
    changed.wait(lock, [&] { return ended != Clock::time_point{}; });
    if (!ok) {
      std::fprintf(stderr, "the install failed\n");
      return 1;
    }
    // The two minimums are taken separately, so the best download phase and the best whole install
    // may come from different runs.
    download_phase = std::min(download_phase, seconds(installing - start));
    whole = std::min(whole, seconds(ended - start));
    // Overwritten each time: the count printed is that of the last run.
    events = count;
  }

  std::printf("package: %zu bytes, events per install: %zu\n", bytes.size(), events);
  std::printf("download without events (baseline): %.3f s\n", baseline);
  std::printf("manager download without events:     %.3f s\n", manager_baseline);
  std::printf("start_install, download phase:      %.3f s\n", download_phase);
  std::printf("start_install, whole install:        %.3f s\n", whole);
  std::printf("ratio download phase / plain download:      %.3f\n", download_phase / baseline);
  // This is the ratio the target applies to: the manager baseline already pays for the task rows,
  // so what is left is mostly the events. For example, 0.44 s against 0.40 s gives 1.10, just
  // within the target.
  std::printf("ratio download phase / manager, no events:  %.3f (target <= 1.10)\n",
              download_phase / manager_baseline);
  return 0;
}
