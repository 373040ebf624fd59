/*
 * Starts Chromium as a child process and drives one page over the DevTools protocol through a pair
 * of pipes. Launching makes a temporary profile, spawns the browser, starts a reader thread and
 * attaches to a page. A command sends a numbered JSON message and sleeps until the reader files
 * the answer under that number; page loads are awaited through the events the reader records. One
 * mutex guards the answers and events, another keeps written messages whole. The destructor kills
 * the process group, joins the reader and then removes the profile, in that order.
 */
#include "core/browser/browser.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/error/error.h"
#include "core/work/console.h"
#include "libs/platform/child_group.h"
#include "libs/platform/env.h"
#include "libs/platform/pipe_child.h"
#include "libs/platform/process.h"
#include "libs/platform/random.h"

namespace varo::browser {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Tried in this order; the first one found in PATH is used.
constexpr const char* kCandidates[] = {"chromium", "chromium-browser", "google-chrome",
                                       "google-chrome-stable"};

// Makes a folder named with 16 random hex digits. An existing folder makes create_directory return
// false, so it is never taken over and another name is tried, up to 16 times.
fs::path profile_folder_new() {
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char r[8];
    platform::random_bytes(r, sizeof r);
    std::string name = "varo-browser-";
    for (unsigned char c : r) name += fmt::format("{:02x}", c);
    fs::path p = base / name;
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      // Owner-only rights, since the temporary folder is usually shared by all users of the
      // machine.
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
      return p;
    }
  }
  throw Error("浏览器的临时配置文件夹建不了：" + base.string());
}

}  // namespace

std::optional<fs::path> browser_executable_find() {
  // A variable that is set and not empty decides alone: if it names no regular file the result is
  // none, with no search in PATH.
  if (auto v = platform::get_env("VARO_CHROMIUM"); v && !v->empty()) {
    std::error_code ec;
    if (fs::is_regular_file(*v, ec)) return fs::path(*v);
    return std::nullopt;
  }
  for (const char* name : kCandidates)
    if (auto p = platform::find_program(name)) return fs::path(*p);
  return std::nullopt;
}

std::string browser_missing_text() {
  std::string names;
  for (const char* n : kCandidates) names += (names.empty() ? "" : "、") + std::string(n);
  return "找不到 Chromium 浏览器（在 PATH 里找过 " + names +
         "，也可以用环境变量 VARO_CHROMIUM 指定）；请先安装 chromium 再截图或渲染网页";
}

// What the reader thread and the callers share. It sits behind a pointer, so its address stays the
// same when ownership moves to the Browser.
struct Browser::Impl {
  platform::PipeChild child;
  // Set once the process has been waited for. From then on close and stop_process do nothing and
  // pid gives -1, as the system may reuse the number.
  bool reaped = false;
  fs::path profile;
  std::chrono::milliseconds default_timeout{25000};
  std::thread reader;
  std::mutex mu;
  std::condition_variable cv;
  // Set by the reader when the pipe ends and never cleared, so later commands fail at once.
  bool channel_closed = false;
  int next_id = 1;
  // One entry for each command under way, empty until its answer arrives.
  std::map<int, std::optional<json>> pending;
  // Events seen (method, session id), numbered from 0.
  std::deque<std::pair<std::string, std::string>> events;
  // Also the number of the oldest event still held: the event at index i has the number
  // events_dropped + i, which stays the same when older ones are dropped.
  size_t events_dropped = 0;
  // Apart from the other mutex, so the reader can go on filing answers while a long write blocks.
  std::mutex write_mu;
  std::optional<std::string> session;

  // Cuts the byte stream into messages at the zero bytes and files each as an answer or an event.
  // It runs until the pipe ends or a read fails.
  void read_loop() {
    std::string buf;
    char chunk[65536];
    while (true) {
      long n = platform::fd_read(child.from_child, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t z; (z = buf.find('\0', start)) != std::string::npos; start = z + 1) {
        // Parsing without exceptions: a broken message is skipped, where an exception leaving this
        // thread would end the program.
        json msg = json::parse(buf.begin() + static_cast<long>(start), buf.begin() + static_cast<long>(z),
                               nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) continue;
        std::lock_guard lock(mu);
        if (msg.contains("id") && msg["id"].is_number_integer()) {
          // An answer whose command has timed out finds no entry and is dropped.
          auto it = pending.find(msg["id"].get<int>());
          if (it != pending.end()) it->second = std::move(msg);
        } else if (msg.contains("method") && msg["method"].is_string()) {
          std::string sid = msg.contains("sessionId") && msg["sessionId"].is_string()
                                ? msg["sessionId"].get<std::string>()
                                : "";
          events.emplace_back(msg["method"].get<std::string>(), sid);
          // Keeps the memory bounded: the 4097th event pushes out the first, and the oldest one
          // left then has the number 1.
          if (events.size() > 4096) {
            events.pop_front();
            ++events_dropped;
          }
        }
        cv.notify_all();
      }
      // Keeps the unfinished rest for the next read: of "abc", a zero byte and "de", only "de"
      // stays.
      buf.erase(0, start);
    }
    // Wakes every waiting command and page load, which would otherwise sit out their whole
    // timeout.
    std::lock_guard lock(mu);
    channel_closed = true;
    cv.notify_all();
  }

  // Waits up to the limit for the browser to leave by itself, then kills its whole group. A limit
  // of 0 skips the wait and kills at once.
  void stop_process(std::chrono::milliseconds limit) {
    if (reaped || child.pid <= 0) return;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (platform::child_try_wait(child.pid)) {
        reaped = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Helpers the browser started (renderers, zygote) share its group.
    platform::group_kill(child.pid);
    if (!reaped) {
      // Collects the killed process, which would otherwise stay behind as a zombie.
      platform::child_wait(child.pid);
      reaped = true;
    }
    // Killed helpers take a moment to go and may still write to the profile. This gives them up to
    // 100 rounds of 20 ms, about 2 seconds.
    for (int i = 0; i < 100 && platform::group_live_count(child.pid) > 0; ++i) {
      platform::group_kill(child.pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

Browser::Browser(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Browser> Browser::launch(const LaunchOptions& options) {
  auto program =
      options.executable ? std::optional<fs::path>(*options.executable) : browser_executable_find();
  if (!program) throw Error(browser_missing_text());
  // Writing to a browser that has died must come back as an error from the write, not end this
  // program with a signal.
  platform::ignore_broken_pipe();
  auto impl = std::make_unique<Impl>();
  impl->default_timeout = options.default_timeout;
  impl->profile = profile_folder_new();
  std::vector<std::string> args = {
      program->string(),
      "--remote-debugging-pipe",
      "--user-data-dir=" + impl->profile.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-sync",
      "--disable-breakpad",
      "--disable-crash-reporter",
      "--disable-dev-shm-usage",
      "--disable-features=Translate,MediaRouter,OptimizationHints",
      "--metrics-recording-only",
      "--mute-audio",
      "--hide-scrollbars",
      "--password-store=basic",
      "--use-mock-keychain",
      fmt::format("--window-size={},{}", options.window_width, options.window_height)};
  if (options.headless) args.push_back("--headless=new");
  // The browser's own sandbox refuses to start under the administrator.
  if (platform::running_as_admin()) args.push_back("--no-sandbox");
  if (!options.proxy_server.empty()) args.push_back("--proxy-server=" + options.proxy_server);
  if (!options.proxy_bypass_list.empty()) args.push_back("--proxy-bypass-list=" + options.proxy_bypass_list);
  for (const auto& a : options.extra_args) args.push_back(a);
  args.push_back("about:blank");
  try {
    // The browser's own temporary files (shared memory among them) go into
    // the profile, so they leave with it.
    const fs::path tmp = impl->profile / "tmp";
    std::error_code mk;
    fs::create_directory(tmp, mk);
    // The inherited TMPDIR is left out, so the child sees only the one added below.
    std::vector<std::string> env;
    for (auto& e : platform::environment_entries())
      if (!e.starts_with("TMPDIR=")) env.push_back(std::move(e));
    env.push_back("TMPDIR=" + tmp.string());
    impl->child = platform::pipe_child_spawn(program->string(), args, env);
  } catch (const std::system_error& e) {
    // No Browser owns the folder yet, so no destructor would remove it.
    std::error_code ec;
    fs::remove_all(impl->profile, ec);
    throw Error(fmt::format("Chrome launch task failed: {}", platform::errno_text(e.code().value())));
  }
  Impl* raw = impl.get();
  // Must run before the first command, since only this thread delivers answers.
  raw->reader = std::thread([raw] { raw->read_loop(); });
  // From here the Browser owns the process: if a later step throws, its destructor stops the
  // browser and removes the profile.
  std::unique_ptr<Browser> b(new Browser(std::move(impl)));
  // Attach to a page target, opening one when there is none.
  json targets = b->command("Target.getTargets", json::object(), std::nullopt);
  std::string target_id;
  for (const auto& t : targets.value("targetInfos", json::array()))
    if (t.value("type", "") == "page") {
      target_id = t.value("targetId", "");
      break;
    }
  if (target_id.empty())
    target_id =
        b->command("Target.createTarget", {{"url", "about:blank"}}, std::nullopt).value("targetId", "");
  // With flatten, messages of the page travel on the same pipe and carry a sessionId, which
  // command sets and the reader looks for.
  json attached =
      b->command("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, std::nullopt);
  raw->session = attached.value("sessionId", "");
  if (raw->session->empty()) throw Error("Chrome launch task failed: no page session");
  // The browser sends events only for enabled domains; navigate would wait in vain for the load
  // event without Page.enable.
  for (const char* domain : {"Page.enable", "Runtime.enable", "Network.enable"})
    b->command(domain, json::object(), raw->session);
  return b;
}

Browser::~Browser() {
  // The kill comes first because it ends the pipe and so lets the reader return. The descriptor it
  // reads from is closed only after the join, as its number could otherwise be reused under the
  // reader.
  impl_->stop_process(std::chrono::milliseconds(0));
  platform::fd_close(impl_->child.to_child);
  if (impl_->reader.joinable()) impl_->reader.join();
  platform::fd_close(impl_->child.from_child);
  std::error_code ec;
  // Files may still be vanishing while the folder is removed, hence three tries 100 ms apart. A
  // final failure is only a warning, since a destructor must not throw.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ec.clear();
    fs::remove_all(impl_->profile, ec);
    if (!ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (ec)
    console_line("警告：浏览器的临时配置文件夹删不掉：" + impl_->profile.string() + "（" + ec.message() +
                 "）");
}

// Sends one message and blocks until its answer, the timeout or the end of the pipe. It may be
// called from several threads, as the number ties each answer to its caller. Each way out after
// registration removes the pending entry.
json Browser::command(const std::string& method, const json& params,
                      const std::optional<std::string>& session, std::chrono::milliseconds timeout) {
  int id;
  std::string text;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->channel_closed) throw Error("CDP response channel closed");
    id = impl_->next_id++;
    // Registered before the send: the answer may arrive before this thread starts to wait, and the
    // reader drops answers without an entry.
    impl_->pending[id] = std::nullopt;
  }
  try {
    json msg = {{"id", id}, {"method", method}, {"params", params.is_null() ? json::object() : params}};
    if (session) msg["sessionId"] = *session;
    text = msg.dump();
  } catch (const std::exception& e) {
    std::lock_guard lock(impl_->mu);
    impl_->pending.erase(id);
    throw Error(fmt::format("Failed to serialize CDP command: {}", e.what()));
  }
  // The zero byte ends the message. It cannot occur inside, because the JSON text writes control
  // characters as escapes.
  text.push_back('\0');
  {
    std::lock_guard lock(impl_->write_mu);
    if (int err = platform::fd_write_all(impl_->child.to_child, text.data(), text.size())) {
      std::lock_guard l2(impl_->mu);
      impl_->pending.erase(id);
      throw Error(fmt::format("Failed to send CDP command: {}", platform::errno_text(err)));
    }
  }
  std::unique_lock lock(impl_->mu);
  const bool answered = impl_->cv.wait_for(
      lock, timeout, [&] { return impl_->pending[id].has_value() || impl_->channel_closed; });
  // An answer that arrived counts even if the pipe closed right after it. Without one, the result
  // of the wait tells a timeout from a closed pipe.
  std::optional<json> answer = std::move(impl_->pending[id]);
  impl_->pending.erase(id);
  if (!answer) {
    if (!answered) throw Error(fmt::format("CDP command timed out: {}", method));
    throw Error("CDP response channel closed");
  }
  if (answer->contains("error")) {
    const json& e = (*answer)["error"];
    std::string m = e.is_object() && e.contains("message") && e["message"].is_string()
                        ? e["message"].get<std::string>()
                        : e.dump();
    throw Error(fmt::format("CDP error ({}): {}", method, m));
  }
  return answer->value("result", json::object());
}

std::string Browser::active_session_id() const {
  if (!impl_->session || impl_->session->empty()) throw Error("No active page");
  return *impl_->session;
}

// Runs an expression in the page, waits for a promise to settle and returns the value itself, not
// a handle to it. An exception in the page becomes an Error.
json Browser::evaluate(const std::string& expression) {
  json r = command("Runtime.evaluate",
                   {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                   active_session_id());
  if (r.contains("exceptionDetails")) {
    const json& d = r["exceptionDetails"];
    std::string text;
    // The description names the exception; the plain text is the fallback for thrown values that
    // have none.
    if (d.contains("exception") && d["exception"].is_object() && d["exception"].contains("description") &&
        d["exception"]["description"].is_string())
      text = d["exception"]["description"].get<std::string>();
    else
      text = d.value("text", "");
    throw Error(fmt::format("Evaluation error: {}", text));
  }
  if (r.contains("result") && r["result"].is_object() && r["result"].contains("value"))
    return r["result"]["value"];
  // A result without a value, such as undefined, comes back as null.
  return nullptr;
}

std::string Browser::title() {
  json t = evaluate("document.title");
  return t.is_string() ? t.get<std::string>() : std::string();
}

// Loads an address, waits for the page's load event and returns the address it ended at, which a
// redirect can make differ from the one asked for.
std::string Browser::navigate(const std::string& url) {
  const std::string sid = active_session_id();
  size_t seen;
  {
    // Noted before the command goes out: the load event may come before the answer to the command,
    // while events of an earlier page must not count.
    std::lock_guard lock(impl_->mu);
    seen = impl_->events_dropped + impl_->events.size();
  }
  json r = command("Page.navigate", {{"url", url}}, sid);
  if (r.contains("errorText") && r["errorText"].is_string() && !r["errorText"].get<std::string>().empty())
    throw Error(fmt::format("Navigation failed: {}", r["errorText"].get<std::string>()));
  std::unique_lock lock(impl_->mu);
  const bool loaded = impl_->cv.wait_for(lock, impl_->default_timeout, [&] {
    if (impl_->channel_closed) return true;
    // Turns the noted number into an index of the trimmed queue. With 5000 noted and 904 dropped
    // the search starts at 4096; after 10 more drops it starts at 4086.
    for (size_t i = seen > impl_->events_dropped ? seen - impl_->events_dropped : 0; i < impl_->events.size();
         ++i)
      if (impl_->events[i].first == "Page.loadEventFired" && impl_->events[i].second == sid) return true;
    return false;
  });
  // The wait also ends when the pipe closes, so that case is told apart from a real load here.
  const bool closed = impl_->channel_closed;
  // The evaluate call below takes this mutex again through command and would block itself if it
  // were still held.
  lock.unlock();
  if (!loaded) throw Error("Timeout waiting for Page.loadEventFired");
  if (closed) throw Error("CDP response channel closed");
  // The page has loaded by now, so failing to read its address is no reason to fail; the address
  // asked for is returned instead.
  try {
    json href = evaluate("location.href");
    if (href.is_string()) return href.get<std::string>();
  } catch (const Error&) {
  }
  return url;
}

// Asks the browser to quit, then gives it the limit to do so before its group is killed. The error
// is ignored because the browser may close the pipe before it answers.
void Browser::close(std::chrono::milliseconds limit) {
  if (impl_->reaped) return;
  try {
    command("Browser.close", json::object(), std::nullopt, std::chrono::seconds(5));
  } catch (const Error&) {
  }
  impl_->stop_process(limit);
}

int Browser::pid() const { return impl_->reaped ? -1 : impl_->child.pid; }
const fs::path& Browser::profile() const { return impl_->profile; }

}  // namespace varo::browser
