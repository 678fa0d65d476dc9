#pragma once
// Start-up timing of the window program: named marks on the monotonic clock, counted from the
// start of the process. Off unless a test build's window is started with "--startup-trace";
// then every mark is kept (from any thread) and the whole list is written to standard error
// once the page reports its first render of the live catalog:
//
//   startup-trace    412.3 ms  window created
//
// bench/window_start reads these lines.

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qelmar::desktop::startup_trace {

struct Mark {
  std::chrono::nanoseconds since_start;
  std::string name;
};

// Mark names shared by the window program and the page's report.
inline constexpr std::string_view kFirstCatalogRender = "first catalog render";

// Starts recording; the marks before this call are lost.
void enable();
bool enabled();

// Records `name` now, or `ago` before now. Costs nothing but a flag test while the trace is
// off.
void mark(std::string_view name, std::chrono::nanoseconds ago = {});

// The marks so far, in recording order.
std::vector<Mark> marks();

// Writes the marks, one line each, in the form shown above.
void write(std::ostream& out);

// Writes the marks to standard error once; later calls do nothing.
void report_once();

}  // namespace qelmar::desktop::startup_trace
