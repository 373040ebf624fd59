/*
 * Names, checks and writes the Markdown products of a run. The three public writers share one
 * routine: it asks the landing hook about the target, stamps the text if wanted, writes a
 * temporary file next to the target and then moves it into place by rename or by the hook's
 * commit. The hook is process-wide and replaced under a mutex; each write works with its own copy.
 */
#include "core/fs/markdown_output.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/error/kinds.h"
#include "core/work/events.h"
#include "core/work/notice.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/process_ctl.h"

namespace varo {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
std::mutex hook_mu;
LandingHook& landing_hook() {
  static LandingHook value;
  return value;
}
}  // namespace

json tool_result_record(const std::string& input, const std::string& output, SidecarKind kind,
                        const std::optional<std::string>& lang, bool skipped) {
  // Indexed by the numeric value of SidecarKind, so the order here must follow the enum.
  static const char* const kinds[] = {"translation", "improved", "summary"};
  json j = {{"input", input}, {"output", output}, {"kind", kinds[static_cast<int>(kind)]}};
  if (kind == SidecarKind::Translation) j["lang"] = lang.value_or("");
  if (skipped) j["skipped"] = true;
  return j;
}

void tool_exists_estimate(bool estimate_mode, const std::string& input, const std::string& output) {
  if (estimate_mode) emit_estimate_event({{"input", input}, {"output", output}, {"exists", true}});
}

// paper.pdf with the tag summary gives paper_summary.md in the same folder.
fs::path tool_product_path(const fs::path& input, const std::string& tag) {
  return input.parent_path() / fmt::format("{}_{}.md", input.stem().string(), tag);
}

fs::path suffixed_product_path(const fs::path& input, const std::string& suffix, const std::string& ext) {
  return input.parent_path() / fmt::format("{}{}.{}", input.stem().string(), suffix, ext);
}

void ensure_output_dir(const fs::path& product) {
  fs::path dir = product.parent_path();
  std::error_code ec;
  if (dir.empty() || fs::exists(dir, ec)) return;
  fs::create_directories(dir, ec);
  if (ec) {
    notice_fail(fmt::format("创建输出目录失败 {}：{}", dir.string(), ec.message()));
    platform::exit_now(1);
  }
}

// An empty or missing product is never current. After that, doubt favours keeping it: an
// unreadable time or a missing input returns true, and so do equal times.
bool product_is_current(const fs::path& input, bool force, const fs::path& product, bool rebuild) {
  if (force || rebuild) return false;
  std::error_code ec;
  auto psize = fs::file_size(product, ec);
  if (ec || psize == 0) return false;
  auto pt = fs::last_write_time(product, ec);
  if (ec) return true;
  if (!fs::exists(input, ec)) return true;
  auto it = fs::last_write_time(input, ec);
  if (ec) return true;
  return pt >= it;
}

namespace {

// Writes the text, stamped when it lands in the library; the text written
// is `content` itself or, stamped, `stamped`. A text given as `pieces` is
// written piece by piece, unless it is to be stamped (then it is joined
// into `stamped` first).
const std::string& markdown_write(const std::string& content, const platform::TextPieces* pieces,
                                  const fs::path& path, std::string& stamped) {
  LandingHook hook;
  {
    // Copied so that the hook's functions run without the lock held; a slow one then does not
    // block other writers or a change of hook.
    std::lock_guard lk(hook_mu);
    hook = landing_hook();
  }
  bool landing = hook.is_landing && hook.is_landing(path);
  // Only a stamped text is a new string; the plain one is written as given.
  if (landing && hook.stamp) {
    if (pieces) {
      std::string joined;
      (*pieces)([&](std::string_view piece) { joined += piece; });
      stamped = hook.stamp(joined);
      // From here the joined, stamped text is written, not the original pieces.
      pieces = nullptr;
    } else {
      stamped = hook.stamp(content);
    }
  }
  // Refers to a string owned by the caller in both cases, so the returned reference outlives this
  // function's locals.
  const std::string& text = landing && hook.stamp ? stamped : content;
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw io_error(ec, fmt::format("创建 {} 失败", dir.string()));
  // The target changes only in the last step, so a failed write leaves the earlier file as it was
  // and only the temporary one has to be removed.
  fs::path tmp = platform::temp_sibling(path);
  try {
    if (pieces)
      platform::write_truncate_synced_pieces(tmp, *pieces);
    else
      platform::write_truncate_synced(tmp, text);
    if (landing && hook.commit)
      hook.commit(tmp, path);
    else
      fs::rename(tmp, path);
  } catch (const std::system_error& e) {
    fs::remove(tmp, ec);
    throw io_error(e, fmt::format("写入 {} 失败", path.string()));
  } catch (...) {
    fs::remove(tmp, ec);
    throw;
  }
  return text;
}

}  // namespace

std::string write_markdown_output(const std::string& content, const fs::path& path) {
  std::string stamped;
  return markdown_write(content, nullptr, path, stamped);
}

void write_markdown_file(const std::string& content, const fs::path& path) {
  std::string stamped;
  markdown_write(content, nullptr, path, stamped);
}

void write_markdown_pieces(const platform::TextPieces& pieces, const fs::path& path) {
  std::string stamped;
  // The empty text is a temporary, so the returned reference must not be kept; it could dangle
  // after this statement.
  markdown_write({}, &pieces, path, stamped);
}

void set_markdown_landing_hook(LandingHook hook) {
  std::lock_guard lk(hook_mu);
  landing_hook() = std::move(hook);
}

}  // namespace varo
