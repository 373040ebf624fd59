/*
 * Turns one address into a saved PNG: the argument check and url_preflight run first, then the
 * output path is settled, the page is captured and the result reported. Progress and the saved
 * path go to the error stream, which keeps standard output free for the optional JSON line.
 */
#include "cli/tools/screenshot_tool.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/dispatch/url_preflight.h"
#include "core/browser/screenshot.h"
#include "core/error/error.h"
#include "core/fs/safe_files.h"
#include "core/library/files.h"

namespace varo::cli {

namespace fs = std::filesystem;

std::string screenshot_size_text(std::uint64_t bytes) {
  // The limit itself stays in KB: 1048576 bytes print as 1024KB, one byte more prints as 1.0MB.
  if (bytes <= 1048576) return fmt::format("{:.0f}KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f}MB", static_cast<double>(bytes) / 1048576.0);
}

int tools_screenshot(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  const auto url = a.get("url");
  if (!url || url->empty()) throw Error("请给出要截图的网址：varo tools screenshot <网址> [-o 输出.png]");
  *env.err << "正在截图: " << *url << "\n";
  if (auto refusal = url_preflight(*url)) throw Error(*refusal);
  browser::ScreenshotOptions o;
  if (auto out = a.get("output")) {
    o.output = fs::path(*out);
  } else {
    std::string stem = browser::screenshot_stem(*url);
    if (stem.empty()) stem = "screenshot";
    const std::string tag = fmt::format("{:%Y%m%d_%H%M%S}", fmt::localtime(std::time(nullptr)));
    o.output = unique_output_path(fs::path("_output") / tag / library::export_file_name(stem, "", "png"));
  }
  o.render.allow_loopback = loopback_targets_allowed();
  const auto shot = browser::screenshot_run(*url, o);
  if (!shot.title.empty()) *env.err << "  标题: " << shot.title << "\n";
  // Both branches above set o.output, so it can be dereferenced when the capture reports no path
  // of its own.
  const std::string saved = shot.path.empty() ? o.output->string() : shot.path;
  *env.err << "  已保存: " << saved << " (" << screenshot_size_text(shot.size) << ")\n";
  if (a.flag("json"))
    *env.out << nlohmann::json{{"output", saved}, {"title", shot.title}, {"size", shot.size}}.dump() << "\n";
  return 0;
}

}  // namespace varo::cli
