// The window's start-up trace: marks counted from the process start, in the lines that
// bench/window_start reads.

#include "desktop/startup_trace.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

namespace qelmar::desktop::test {
namespace {

using namespace std::chrono_literals;

TEST(StartupTraceTest, MarksCountFromTheProcessStartAndPrintAsTheBenchmarkReadsThem) {
  startup_trace::mark("before the trace is on");  // dropped
  startup_trace::enable();
  std::thread([] { startup_trace::mark("from a worker"); }).join();
  // Reported now, but it happened when half of the worker mark's time had passed.
  startup_trace::mark("reported late", startup_trace::marks().back().since_start / 2);
  const auto marks = startup_trace::marks();
  ASSERT_EQ(marks.size(), 3U);
  EXPECT_EQ(marks[0].name, "process start");
  EXPECT_EQ(marks[0].since_start, 0ns);
  EXPECT_EQ(marks[1].name, "from a worker");
  // The process started before this test ran (the clock of its start has 10 ms steps).
  EXPECT_GT(marks[1].since_start, 0ns);
  // A late report is placed when it happened, before the mark recorded just ahead of it.
  EXPECT_LT(marks[2].since_start, marks[1].since_start);
  // A report from before the process started is placed at its start.
  startup_trace::mark("reported from before the start", 24h);
  EXPECT_EQ(startup_trace::marks().back().since_start, 0ns);

  std::ostringstream out;
  startup_trace::write(out);
  std::istringstream lines(out.str());
  const std::regex line(R"(^startup-trace\s+([0-9.]+) ms  (.+)$)");
  std::vector<std::string> names;
  for (std::string text; std::getline(lines, text);) {
    std::smatch found;
    ASSERT_TRUE(std::regex_match(text, found, line)) << text;
    names.push_back(found[2]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"process start", "from a worker", "reported late",
                                             "reported from before the start"}));
}

}  // namespace
}  // namespace qelmar::desktop::test
