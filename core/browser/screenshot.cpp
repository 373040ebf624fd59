/*
 * Turns a page address into a PNG on disk. screenshot_run settles the output path and its folder,
 * opens the page, scrolls it so late content loads, reads the title, captures over the DevTools
 * protocol and closes the session. Scrolling has to come before the capture, since the clip is
 * measured from the layout at that moment. Scroll and title errors are swallowed, while a failed
 * capture ends the run.
 */
#include "core/browser/screenshot.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/fs/safe_files.h"
#include "core/library/files.h"
#include "core/text/base64.h"
#include "libs/textkit/utf8.h"

namespace varo::browser {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Casting a double outside the int64 range is undefined, so page numbers are clamped first. The
// maximum rounds up to 2^63 as a double, which is why the comparison is >= and not >.
std::int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

void real_sleep(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

}  // namespace

void scroll_through_page(Browser& browser, const Sleep& sleep_in) {
  const Sleep sleep = sleep_in ? sleep_in : Sleep(real_sleep);
  // These stay in force for whichever value the page does not give as a number. With both, the
  // pass takes four steps: 800, 1600, 2400, 3200.
  std::int64_t height = 3000, window = 800;
  try {
    json dims = browser.evaluate("[document.body.scrollHeight, window.innerHeight]");
    if (dims.is_array()) {
      if (dims.size() > 0 && dims[0].is_number()) height = to_i64(dims[0].get<double>());
      if (dims.size() > 1 && dims[1].is_number()) window = to_i64(dims[1].get<double>());
    }
  } catch (const Error&) {
  }
  std::int64_t y = 0;
  // The step limit also ends the pass when the page keeps growing or reports a window height of 0,
  // where y would not advance.
  for (int steps = 0; y < height && steps < 30; ++steps) {
    y += window;
    try {
      browser.evaluate(fmt::format("window.scrollTo(0, {})", y));
    } catch (const Error&) {
    }
    sleep(std::chrono::milliseconds(400));
    try {
      json h = browser.evaluate("document.body.scrollHeight");
      // The height is read again after the wait and may grow but not shrink, so content added by
      // scrolling is scrolled through as well.
      if (h.is_number() && to_i64(h.get<double>()) > height) height = to_i64(h.get<double>());
    } catch (const Error&) {
    }
  }
  sleep(std::chrono::seconds(1));
}

std::string page_capture(Browser& browser, const CaptureOptions& options) {
  const std::string sid = browser.active_session_id();
  json params = json::object();
  params["format"] = options.format;
  if (options.full_page) {
    // Either size object may be absent from the answer. With neither, no clip is set and the
    // browser decides the extent; a missing width or height falls back to 1280 or 720.
    json metrics = browser.command("Page.getLayoutMetrics", json::object(), sid);
    const json* size = nullptr;
    if (metrics.contains("contentSize") && metrics["contentSize"].is_object())
      size = &metrics["contentSize"];
    else if (metrics.contains("cssContentSize") && metrics["cssContentSize"].is_object())
      size = &metrics["cssContentSize"];
    if (size) {
      double w =
          size->contains("width") && (*size)["width"].is_number() ? (*size)["width"].get<double>() : 1280;
      double h =
          size->contains("height") && (*size)["height"].is_number() ? (*size)["height"].get<double>() : 720;
      params["clip"] = {{"x", 0.0}, {"y", 0.0}, {"width", w}, {"height", h}, {"scale", 1.0}};
    }
  }
  params["fromSurface"] = true;
  params["captureBeyondViewport"] = options.full_page;
  json shot = browser.command("Page.captureScreenshot", params, sid);
  if (!shot.contains("data") || !shot["data"].is_string())
    throw Error("Failed to deserialize CDP response for Page.captureScreenshot: missing field `data`");
  auto bytes = base64_text_decode(shot["data"].get<std::string>());
  if (!bytes) throw Error("Failed to decode screenshot: Invalid Base64");
  std::ofstream out(options.path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  // Closing flushes the buffer, so a write that fails only then, as on a full disk, still shows in
  // the stream state tested next.
  if (out) out.close();
  if (!out)
    throw Error(fmt::format("Failed to save screenshot to {}: {}", options.path, std::strerror(errno)));
  return options.path;
}

std::string screenshot_stem(const std::string& url) {
  std::string_view rest = url;
  while (rest.starts_with("http://")) rest.remove_prefix(7);
  while (rest.starts_with("https://")) rest.remove_prefix(8);
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < rest.size() && chars < 80;) {
    // Steps over whole UTF-8 characters, so the cut at 80 does not split one and separators are
    // matched only among single bytes.
    size_t len = textkit::utf8_step(rest, i);
    std::string_view ch = rest.substr(i, len);
    if (len == 1 && std::string_view("/?&=#:").find(ch[0]) != std::string_view::npos)
      out += '_';
    else
      out += ch;
    i += len;
    ++chars;
  }
  return out;
}

fs::path screenshot_default_path(const std::string& url) {
  const fs::path folder = fs::temp_directory_path() / "varo-screenshot";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw io_error(ec, folder.string());
  return unique_output_path(folder / library::export_file_name(screenshot_stem(url), "", "png"));
}

ScreenshotResult screenshot_run(const std::string& url, const ScreenshotOptions& options) {
  // Decided before the browser starts, so a bad place is told at once.
  fs::path output = options.output ? *options.output : screenshot_default_path(url);
  // A bare name such as "shot.png" has no parent, and there is no folder to create for it.
  if (output.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(output.parent_path(), ec);
    if (ec) throw io_error(ec, output.parent_path().string());
  }
  BrowserSession session = browser_open_page(url, options.render);
  scroll_through_page(*session.browser, options.sleep);
  ScreenshotResult result;
  try {
    result.title = session.browser->title();
  } catch (const Error&) {
  }
  // Format and full_page keep their defaults: PNG, whole page.
  CaptureOptions capture;
  capture.path = output.string();
  try {
    result.path = page_capture(*session.browser, capture);
  } catch (const Error& e) {
    // Released without the orderly close: the browser process still ends.
    throw Error::of(CoreError::of(CoreError::Variant::Http, "截图失败: " + e.message()));
  }
  browser_close(session);
  std::error_code ec;
  auto size = fs::file_size(result.path, ec);
  // On failure file_size returns the largest value of its type, so an unreadable size is reported
  // as 0.
  result.size = ec ? 0 : size;
  if (options.progress) options.progress(fmt::format("{}（{} bytes）", result.path, result.size));
  return result;
}

}  // namespace varo::browser
