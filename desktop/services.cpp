/*
 * Does two start-up chores away from the caller's thread: making this program the handler of its
 * two link schemes, and deleting temporary folders whose process has ended. Both functions take
 * their directories as arguments; background_parts_start fills in the real ones and gives each a
 * thread. The threads and their stop flag live in one static object, whose destructor raises the
 * flag and joins.
 */
#include "desktop/services.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/exec/session_threads.h"
#include "desktop/support.h"
#include "libs/platform/child_group.h"
#include "libs/platform/folders.h"
#include "libs/platform/process.h"

namespace fs = std::filesystem;

namespace varo_desktop {
namespace {

constexpr const char* kEntry = "varo-desktop.desktop";

// Sets `key=value` in the [Default Applications] group of mimeapps.list,
// keeping every other line.
std::string with_default(const std::string& text, const std::string& key, const std::string& value) {
  std::istringstream in(text);
  std::string line, out, group;
  bool done = false, saw_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      // A new header ends the wanted group before the key has turned up, so the line is added
      // here, still inside the group.
      if (group == "[Default Applications]" && !done) {
        out += key + "=" + value + "\n";
        done = true;
      }
      group = line;
      if (group == "[Default Applications]") saw_group = true;
    } else if (group == "[Default Applications]" && line.rfind(key + "=", 0) == 0) {
      // The first line for this key is replaced where it stands and later ones in the group are
      // dropped, so one is left.
      if (!done) out += key + "=" + value + "\n";
      done = true;
      continue;
    }
    out += line + "\n";
  }
  // The key is still unplaced when its group is the last in the file or missing; empty text gives
  // just the header and the line.
  if (!done) {
    if (!saw_group) out += "[Default Applications]\n";
    out += key + "=" + value + "\n";
  }
  return out;
}

}  // namespace

std::string url_scheme_command(const fs::path& exe) { return "\"" + exe.string() + "\" %u"; }

void url_scheme_register(const fs::path& exe, const fs::path& data_home, const fs::path& config_home) {
  fs::path entry = data_home / "applications" / kEntry;
  fs::path mimeapps = config_home / "mimeapps.list";
  std::string exec = "Exec=" + url_scheme_command(exe);
  auto current = read_small_file(entry, 1u << 20);
  auto list = read_small_file(mimeapps, 1u << 20).value_or("");
  // The newlines on both sides make the whole line match, so a program that moved gets a new
  // entry.
  bool entry_ok = current && current->find("\n" + exec + "\n") != std::string::npos;
  for (const char* scheme : {"orav", "varo"}) {
    std::string key = std::string("x-scheme-handler/") + scheme;
    bool listed =
        list.find("\n" + key + "=" + kEntry) != std::string::npos || list.rfind(key + "=" + kEntry, 0) == 0;
    if (entry_ok && listed) continue;
    std::error_code ec;
    fs::create_directories(entry.parent_path(), ec);
    std::string desktop = "[Desktop Entry]\nType=Application\nName=varo\nNoDisplay=true\n" + exec +
                          "\nMimeType=x-scheme-handler/orav;x-scheme-handler/varo;\n";
    std::optional<std::string> err;
    if (!entry_ok) {
      err = ec ? std::optional<std::string>(ec.message())
               : replace_whole(entry, entry.string() + "." + std::to_string(platform::current_pid()) + ".tmp",
                               desktop);
      // The one entry file names both schemes, so the second round writes just the list.
      if (!err) entry_ok = true;
    }
    if (!err) {
      fs::create_directories(config_home, ec);
      list = with_default(list, key, kEntry);
      err = replace_whole(mimeapps,
                          mimeapps.string() + "." + std::to_string(platform::current_pid()) + ".tmp", list);
    }
    if (err) std::fprintf(stderr, "没能登记 %s 链接：%s\n", scheme, err->c_str());
  }
}

std::vector<fs::path> stale_cache_cleanup(const fs::path& temp_dir, int self_pid,
                                          const std::atomic<bool>* stop) {
  auto began = fs::file_time_type::clock::now();
  std::vector<fs::path> removed;
  std::error_code ec;
  for (auto it = fs::directory_iterator(temp_dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (stop && stop->load()) break;
    std::string name = it->path().filename().string();
    const std::string prefix = "varo-desktop-";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string digits = name.substr(prefix.size());
    // At most 10 digits are let through, so stoull below cannot overflow.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 10) continue;
    unsigned long long pid = std::stoull(digits);
    if (pid == 0 || pid > 4294967295ULL || static_cast<int>(pid) == self_pid) continue;
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec || !fs::is_directory(st) || fs::is_symlink(st)) continue;
    if (!platform::owned_by_current_user(it->path())) continue;
    auto mt = fs::last_write_time(it->path(), sec);
    // A folder changed since this call began may belong to a new process that got the same id.
    if (sec || mt >= began) continue;
    // Ids above 2147483647 do not fit an int, so they are taken as ended without asking.
    if (pid <= 2147483647ULL && platform::process_alive(static_cast<int>(pid))) continue;
    fs::remove_all(it->path(), sec);
    if (!sec) removed.push_back(it->path());
  }
  for (const auto& p : removed)
    std::fprintf(stderr, "清掉上次没正常退出留下的缓存：%s\n", p.string().c_str());
  return removed;
}

namespace {

// The background parts' threads: owned for the whole run, joined as they
// end and, at the latest, when the program exits (the clean-up stops
// between two entries then).
struct BackgroundParts {
  std::mutex mu;
  std::atomic<bool> stop{false};
  varo::SessionThreads threads;
  ~BackgroundParts() {
    // Raised before the lock is taken: a join already running under mu may be waiting for the
    // clean-up, which sees the flag at its next entry.
    stop.store(true);
    std::lock_guard lk(mu);
    threads.join_all();
  }
};

BackgroundParts& background_parts() {
  static BackgroundParts parts;
  return parts;
}

}  // namespace

void background_parts_start(const std::optional<fs::path>&) {
  auto& parts = background_parts();
  std::lock_guard lk(parts.mu);
  try {
    parts.threads.start([] {
      // This try guards the work on the new thread; the outer one sees a failure to start a
      // thread, after which later starts are skipped.
      try {
        url_scheme_register(platform::current_exe(), platform::data_dir(), platform::config_dir());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "没能登记 orav 链接：找不到 varo 自己在哪：%s\n", e.what());
      }
    });
    // The reference stays valid because parts is static and its destructor joins this thread.
    parts.threads.start([&stop = parts.stop] {
      (void)stale_cache_cleanup(fs::temp_directory_path(), platform::current_pid(), &stop);
    });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "后台的登记与清理没能起线程：%s\n", e.what());
  }
}

// Does not raise stop, so the clean-up is not cut short by this wait.
void background_parts_join() {
  auto& parts = background_parts();
  std::lock_guard lk(parts.mu);
  parts.threads.join_all();
}

}  // namespace varo_desktop
