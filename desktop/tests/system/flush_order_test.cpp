// `qelmar invoke start_install` traced with strace: every file and folder an install brings is
// flushed, and every folder whose entries it changed is flushed after the change, before the
// state database's commit that follows the install's last rename (the journal's flush begins
// that commit). Skipped where strace is not installed.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/tests/shell/demo_samples.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One completed, successful call of the trace.
struct Call {
  std::string name;
  std::vector<std::string> paths;  // its path arguments, absolute (fds shown by strace -y)
  bool exchange = false;           // renameat2 with RENAME_EXCHANGE
};

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// strace's escaping of a string argument (up to `end`) or of a path it shows for an fd, undone;
// `at` is just past the opening quote or "<".
std::string unquote(const std::string& text, std::size_t& at, char end) {
  std::string out;
  while (at < text.size() && text[at] != end) {
    char c = text[at++];
    if (c != '\\' || at >= text.size()) {
      out.push_back(c);
      continue;
    }
    c = text[at++];
    if (c == 'x') {
      out.push_back(static_cast<char>(std::stoi(text.substr(at, 2), nullptr, 16)));
      at += 2;
    } else if (is_octal(c)) {
      int value = c - '0';
      for (int i = 0; i < 2 && at < text.size() && is_octal(text[at]); ++i)
        value = value * 8 + (text[at++] - '0');
      out.push_back(static_cast<char>(value));
    } else {
      out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
    }
  }
  ++at;
  return out;
}

// The arguments of a call: each quoted string is a path, relative to the folder of the fd
// argument before it (AT_FDCWD</cwd> or N</folder>); an fd on its own is the path it names.
std::vector<std::string> path_arguments(const std::string& args) {
  std::vector<std::string> paths;
  std::string folder;
  bool folder_used = true;
  std::size_t at = 0;
  while (at < args.size()) {
    if (args[at] == '"') {
      ++at;
      const std::string path = unquote(args, at, '"');
      paths.push_back(path.starts_with('/') ? path : (fs::path(folder) / path).string());
      folder_used = true;
    } else if (args[at] == '<') {
      if (!folder_used) paths.push_back(folder);
      ++at;
      folder = unquote(args, at, '>');
      folder_used = false;
    } else {
      ++at;
    }
  }
  // A trailing fd that no string followed (fsync(9</a/file>)).
  if (!folder_used) paths.push_back(folder);
  return paths;
}

std::vector<Call> read_trace(const fs::path& file) {
  std::vector<Call> calls;
  std::map<std::string, std::string> unfinished;  // by process id
  std::istringstream lines(qelmar::test::read_file(file));
  const std::regex call(R"(^([a-z0-9_]+)\((.*)\) += (\d+).*$)");
  const std::regex resumed(R"(^<\.\.\. [a-z0-9_]+ resumed>(.*)$)");
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string pid = line.substr(0, space);
    std::string text = line.substr(line.find_first_not_of(' ', space));
    if (const auto cut = text.find(" <unfinished ...>"); cut != std::string::npos) {
      unfinished[pid] = text.substr(0, cut);
      continue;
    }
    std::smatch found;
    if (std::regex_match(text, found, resumed)) {
      text = unfinished[pid] + found[1].str();
      unfinished.erase(pid);
    }
    if (!std::regex_match(text, found, call)) continue;  // failed calls, signals, exits
    std::string args = found[2].str();
    // The result's path (openat's "= 9</path>") is not an argument.
    calls.push_back(
        {found[1].str(), path_arguments(args), args.find("RENAME_EXCHANGE") != std::string::npos});
  }
  return calls;
}

bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }

bool is_flush(const std::string& name) {
  return name == "fsync" || name == "fdatasync" || name == "sync_file_range";
}

// What the trace shows of an install under `root`.
struct FlushOrder {
  std::optional<std::size_t> commit;  // the first database journal flush after the last rename
  std::map<std::string, std::size_t> flushed;       // current path -> its last flush
  std::map<std::string, std::size_t> last_changed;  // folder -> its last rename in or out
  std::optional<std::size_t> volume_flush;          // a syncfs after the last rename
  std::size_t flushes = 0;
};

// Paths flushed under `from` (or `from` itself) now go by their names under `to`.
void carry(std::map<std::string, std::size_t>& flushed, const std::string& from,
           const std::string& to, std::map<std::string, std::size_t>& out) {
  for (auto it = flushed.begin(); it != flushed.end();) {
    if (it->first == from || inside(it->first, from)) {
      out[to + it->first.substr(from.size())] = it->second;
      it = flushed.erase(it);
    } else {
      ++it;
    }
  }
}

FlushOrder follow(const std::vector<Call>& calls, const std::string& root) {
  FlushOrder order;
  std::size_t last_rename = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.name.starts_with("rename") && c.paths.size() == 2 && inside(c.paths[1], root))
      last_rename = i;
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (is_flush(c.name) && !c.paths.empty()) {
      ++order.flushes;
      const std::string& path = c.paths.front();
      order.flushed[path] = i;
      const bool journal = path.ends_with(".sqlite-journal") || path.ends_with(".sqlite-wal");
      if (journal && i > last_rename && !order.commit) order.commit = i;
    } else if (c.name == "syncfs") {
      ++order.flushes;
      if (i > last_rename && !order.volume_flush) order.volume_flush = i;
    } else if (c.name.starts_with("rename") && c.paths.size() == 2) {
      const std::string& from = c.paths[0];
      const std::string& to = c.paths[1];
      // The new name shows its content as last flushed under the old one; whatever it named
      // before is gone (or, for an exchange, goes by the old name).
      std::map<std::string, std::size_t> moved_from, moved_to;
      carry(order.flushed, to, from, moved_to);
      carry(order.flushed, from, to, moved_from);
      if (c.exchange) order.flushed.insert(moved_to.begin(), moved_to.end());
      order.flushed.insert(moved_from.begin(), moved_from.end());
      order.last_changed[parent_of(from)] = i;
      order.last_changed[parent_of(to)] = i;
    }
  }
  return order;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

bool strace_on_path() { return std::system("command -v strace >/dev/null 2>&1") == 0; }

struct Case {
  const char* route;
  json item;
  std::string root;  // the folder the install writes into, under HOME
};

TEST(FlushOrderTest, AnInstallFlushesItsFilesAndFoldersBeforeTheRecordIsCommitted) {
  if (!strace_on_path()) GTEST_SKIP() << "strace is not on PATH";
  const std::vector<Case> cases{
      {"folder route",
       demo_file_item("wood", "asset", "zip_asset", "photoshop",
                      "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip", "wood"),
       ".local/share/com.varnel/assets"},
      {"extension route",
       demo_file_item("su-ext", "plugin", "rbz_plugin", "sketchup",
                      "/download/su/Qelmar全景导出器_V1.0.rbz", "su_halvex"),
       "Library/Application Support/SketchUp 2022/SketchUp/Plugins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    qelmar::test::TempDir home;
    home.write("Applications/SketchUp 2022/SketchUp.app/Contents/MacOS/SketchUp", "");
    const fs::path trace = home / "trace.txt";
    std::string line = "HOME=" + quoted(home.path().string());
    // LeakSanitizer cannot run under ptrace: a sanitizer build leaves leak checks to its other
    // tests here and keeps whatever else its options say.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    line.append(" ASAN_OPTIONS=")
        .append(quoted((sanitizer != nullptr ? std::string(sanitizer) + ":" : std::string()) +
                       "detect_leaks=0"));
    line.append(" strace -f -y -qq -s 65535 -o ").append(quoted(trace.string()));
    line.append(
        " -e trace=fsync,fdatasync,sync_file_range,syncfs,rename,renameat,renameat2,openat");
    for (const std::string& word : {std::string(QELMAR_EXE), std::string("invoke"),
                                    std::string("start_install"), json{{"item", c.item}}.dump()})
      line.append(" ").append(quoted(word));
    line.append(" >").append(quoted((home / "out.txt").string())).append(" 2>&1");
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << qelmar::test::read_file(home / "out.txt");

    const std::string root = (home / c.root).string();
    const FlushOrder order = follow(read_trace(trace), root);
    ASSERT_TRUE(order.commit) << "no database commit after the install's last rename";
    const std::size_t commit = *order.commit;
    const bool volume_flushed = order.volume_flush && *order.volume_flush < commit;
    auto flushed_before_commit = [&](const std::string& path, std::size_t after) {
      if (volume_flushed && *order.volume_flush > after) return true;
      const auto found = order.flushed.find(path);
      return found != order.flushed.end() && found->second > after && found->second < commit;
    };

    // Every file and folder the install brought (the hidden work names are the product's own).
    std::size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->path().filename().string().starts_with(".")) {
        it.disable_recursion_pending();
        continue;
      }
      files += it->is_regular_file() ? 1 : 0;
      EXPECT_TRUE(flushed_before_commit(it->path().string(), 0))
          << it->path() << " is not flushed before the commit";
    }
    EXPECT_GE(files, 2u);
    // Every folder a rename changed, flushed after its last change (the staging folder, gone
    // by now, excepted).
    std::size_t folders = 0;
    for (const auto& [folder, changed] : order.last_changed) {
      if ((folder != root && !inside(folder, root)) || !fs::exists(folder)) continue;
      ++folders;
      EXPECT_TRUE(flushed_before_commit(folder, changed))
          << folder << " is not flushed after its last rename and before the commit";
    }
    EXPECT_GE(folders, 1u);
    std::printf("[ flush order ] %s: %zu files, %zu changed folders, %zu flushes in the run\n",
                c.route, files, folders, order.flushes);
  }
}

}  // namespace
}  // namespace qelmar::desktop::test
