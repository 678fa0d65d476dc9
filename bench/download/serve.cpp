// Serves one file over loopback HTTPS with the test server until SIGINT or SIGTERM, after
// writing its address and CA file, one per line, to INFO_FILE.
//
//   bench_https_serve FILE INFO_FILE

#include <signal.h>

#include <cstdio>
#include <fstream>

#include "tests/support/https_test_server.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE INFO_FILE\n", argv[0]);
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before the server starts its threads, so that they inherit the mask.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  qelmar::test::HttpsTestServer server;
  server.serve_file("/package.bin", argv[1]);
  {
    std::ofstream info(argv[2]);
    info << server.url("/package.bin") << '\n' << server.ca_file().string() << '\n';
  }
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;  // the server stops and its certificate folder goes
}
