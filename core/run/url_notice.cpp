/*
 * Guards the web fetching feature with a one-time consent and filters the inputs of the Markdown
 * tools. Consent is a marker file under the data root: url_notice_ensure looks for it first, and
 * writes it after `yes` or a typed agreement. Input checks report to both the console and the
 * event stream.
 */
#include "core/run/url_notice.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "core/error/error.h"
#include "core/paths/paths.h"
#include "core/work/console.h"
#include "core/work/events.h"
#include "libs/platform/files.h"

namespace varo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarker = "url_disclaimer_accepted";

void marker_write(const fs::path& root) {
  try {
    fs::create_directories(root);
    platform::write_replace(root / kMarker, "accepted");
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap("写不进 " + (root / kMarker).string());
  }
}

std::string lower_trimmed(std::string s) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void url_notice_ensure(bool yes, std::istream& in, std::ostream& err, bool stdin_terminal) {
  const fs::path root = data_root();
  std::error_code ec;
  // The error_code overload does not throw; a marker that cannot be examined counts as absent, so
  // consent is asked for again.
  if (fs::exists(root / kMarker, ec)) return;
  if (yes) return marker_write(root);
  if (!stdin_terminal)
    throw Error::of(
        UrlNoticeRefused{"首次使用网页获取功能需要同意使用条款，请在交互终端中运行或使用 --yes 参数"});
  std::string rule;
  for (int i = 0; i < 42; ++i) rule += "━";
  err << "\033[1m" << rule << "\033[0m\n"
      << "\033[1m  varo 网页获取功能 — 使用须知\033[0m\n\n"
      << "  varo 网页获取功能仅供个人阅读使用。\n"
      << "  您需确保有权访问所转换的内容，并承诺\n"
      << "  不用于批量采集或商业再分发。\n"
      << "  转换内容的版权归原作者所有。\n\n"
      << "\033[1m" << rule << "\033[0m\n\n"
      << "输入 \033[1my\033[0m 同意并继续: ";
  // The prompt ends without a newline, so it is flushed before the read blocks.
  err.flush();
  std::string answer;
  std::getline(in, answer);
  // End of input is not an error here: the answer stays empty and is refused below.
  if (in.bad()) throw Error("读不了标准输入");
  const std::string a = lower_trimmed(answer);
  if (a != "y" && a != "yes") throw Error::of(UrlNoticeRefused{"已取消，未同意使用条款"});
  marker_write(root);
  err << "\033[32m✓ 已同意\033[0m\n\n";
}

bool is_markdown_or_text_path(const fs::path& path) {
  std::string ext = path.extension().string();
  // A name such as ".md" has no extension for std::filesystem, so it is rejected here; this also
  // keeps substr(1) within range.
  if (ext.empty()) return false;
  ext = lower_trimmed(ext.substr(1));
  return ext == "md" || ext == "txt" || ext == "mdx" || ext == "markdown";
}

bool warn_skipped_input(const fs::path& input) {
  std::error_code ec;
  if (fs::exists(input, ec)) {
    // The directory test comes first because a folder may be named "folder.md".
    if (!fs::is_directory(input, ec) && is_markdown_or_text_path(input)) return true;
    console_stream() << "⚠ 跳过非 Markdown / 文本文件: " << input.string() << "\n";
    emit_warning_event(input.string(), "不是 Markdown / 文本文件", "unsupported");
    return false;
  }
  console_stream() << "⚠ 文件不存在: " << input.string() << "\n";
  emit_warning_event(input.string(), "文件不存在", "not_found");
  return false;
}

}  // namespace varo
