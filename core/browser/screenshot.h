// Full-page screenshots: a page is opened in the headless browser, scrolled
// through once so content that loads on scrolling is there, and captured
// from top to bottom in one PNG.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/browser/browser_render.h"

namespace varo::browser {

struct CaptureOptions {
  std::string format = "png";
  bool full_page = true;
  std::string path;
};

// Waits between scroll steps; tests pass one that does not sleep.
using Sleep = std::function<void(std::chrono::milliseconds)>;

// Moves the page down to its end once (at most 30 steps of one window
// height, 400 ms apart, then 1 s). Never fails.
void scroll_through_page(Browser& browser, const Sleep& sleep);

// Captures the whole page (the clip covers the content size) and writes the
// image to the options' path. Returns the path; throws varo::Error with the
// reason ("No active page", "Failed to decode screenshot: {}", "Failed to
// save screenshot to {}: {}", or the DevTools client's text).
std::string page_capture(Browser& browser, const CaptureOptions& options);

// The file stem of a page address: the leading "http://" and then
// "https://" repetitions removed, / ? & = # : made "_", at most 80
// characters.
std::string screenshot_stem(const std::string& url);

// The default place of a screenshot: a free name in "varo-screenshot" of the
// system's temporary folder (the folder is created).
std::filesystem::path screenshot_default_path(const std::string& url);

struct ScreenshotResult {
  std::string path;
  std::string title;
  std::uint64_t size = 0;
};

struct ScreenshotOptions {
  std::optional<std::filesystem::path> output;  // none: the default place
  RenderOptions render;
  Sleep sleep;                                       // empty: real waits
  std::function<void(const std::string&)> progress;  // "{path}（{size} bytes）"
};

// One screenshot run. The caller has checked the address. Throws the page
// opening's errors, the system's error for a folder that cannot be made, or
// "HTTP 请求错误: 截图失败: {}" when the capture fails.
ScreenshotResult screenshot_run(const std::string& url, const ScreenshotOptions& options);

}  // namespace varo::browser
