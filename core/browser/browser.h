// A headless Chromium-family browser started by us with a private profile
// folder, driven over the DevTools protocol through a pipe pair (no
// debugging port that another local user could reach). Dropping the Browser
// ends the browser's whole process group and removes its profile.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace varo::browser {

struct LaunchOptions {
  bool headless = true;
  std::string proxy_server;             // "--proxy-server={}" when not empty
  std::string proxy_bypass_list;        // "--proxy-bypass-list={}" when not empty
  std::vector<std::string> extra_args;  // after our own switches, in order
  // The browser program; none: looked for (VARO_CHROMIUM, then PATH).
  std::optional<std::filesystem::path> executable;
  std::chrono::milliseconds default_timeout{25000};
  int window_width = 1280;
  int window_height = 800;
};

// The browser program, when one is installed.
std::optional<std::filesystem::path> browser_executable_find();

// The message for a missing browser program.
std::string browser_missing_text();

class Browser {
 public:
  // Starts the browser, attaches to a page (opening about:blank when there
  // is none) and enables its Page, Runtime and Network domains. Throws
  // varo::Error with the reason.
  static std::unique_ptr<Browser> launch(const LaunchOptions& options);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // One DevTools command; waits at most `timeout` for its answer. Throws
  // varo::Error: "CDP command timed out: {}", "CDP response channel
  // closed", "CDP error ({}): {}", "Failed to send CDP command: {}".
  nlohmann::json command(const std::string& method, const nlohmann::json& params,
                         const std::optional<std::string>& session,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The session id of the active page; throws "No active page".
  std::string active_session_id() const;
  // Runtime.evaluate on the active page, the value by value (null when
  // none); throws "Evaluation error: {}" for a script exception.
  nlohmann::json evaluate(const std::string& expression);
  // document.title, empty when not a text.
  std::string title();
  // Page.navigate, then waits for the page's load event within the default
  // time-out. Throws "Navigation failed: {}" or "Timeout waiting for
  // Page.loadEventFired". Returns the address the page ended on.
  std::string navigate(const std::string& url);
  // Browser.close (errors ignored), then up to `limit` for the process to
  // end by itself, then kills it. Always succeeds.
  void close(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The browser's process (and process group) id; -1 once it has ended.
  int pid() const;
  const std::filesystem::path& profile() const;

  struct Impl;

 private:
  explicit Browser(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varo::browser
