/*
 * Runs one PDF through recognition and repacks the outcome for landing, and builds the status
 * lines that go with it. The recogniser writes its pictures into a temporary folder; they are read
 * into memory while that folder's owner is still in scope, so the returned document carries its
 * own bytes.
 */
#include "cli/convert/recognition_task.h"

#include <algorithm>
#include <limits>

#include "core/error/error.h"
#include "core/pdf/recognize_run.h"
#include "libs/platform/files.h"

namespace varo::cli::convert {

namespace fs = std::filesystem;

std::vector<ConvertedImage> workdir_images_take(const fs::path& folder) {
  std::vector<ConvertedImage> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  // A failed increment ends the loop like a normal finish; only `ec` tells a half-read folder from
  // a complete one.
  if (ec) throw Error("读取工作目录图片失败: " + folder.string());
  // Directory iteration has no specified order, so the sort is what keeps the picture order the
  // same between runs.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) out.push_back({"images/" + f.filename().string(), platform::read_file(f)});
  return out;
}

ConvertedDocument pdf_recognition_convert(const ConvertContext& ctx) {
  PdfRecognizeRequest req;
  req.engine_choice = ctx.engine_choice;
  req.pages = ctx.pages;
  req.source = ctx.label.empty() ? ctx.input.string() : ctx.label;
  if (ctx.source_file && *ctx.source_file != ctx.input) req.source_file = ctx.source_file;
  // The pictures wait in a private folder: landing decides their folder
  // (one per document or shared) and their free names, and fixes the links.
  platform::TempDir work;
  req.images_dir = work.path() / "images";
  // --ocr=force sends the whole document; otherwise only the pages that
  // have no usable text layer.
  PdfRecognizeOutcome r =
      pdf_recognize_input(ctx.input, req, !ctx.ocr_force, ctx.label.empty() ? ctx.input.string() : ctx.label);

  ConvertedDocument out;
  out.markdown = std::move(r.markdown);
  out.engine = r.engine;
  out.images = workdir_images_take(*req.images_dir);
  out.outcome.pages = r.pages;
  out.outcome.char_count = r.char_count;
  out.outcome.total_pages = r.total_pages;
  out.outcome.page_selection = r.page_range;
  // `failed_pages` stays unset when nothing failed: the runner takes a set value as a partial
  // result and does not record the input as done.
  if (!r.failed.empty()) {
    std::vector<PageRange> failed;
    // A failed range without a last page becomes open-ended: first 5 and no last gives 5 to
    // 18446744073709551615.
    for (const auto& f : r.failed)
      failed.push_back({f.first, f.last.value_or(std::numeric_limits<uint64_t>::max())});
    out.outcome.failed_pages = std::move(failed);
  }
  return out;
}

// With pages "3 页", 1200 characters and 2 images the line ends in "（3 页，1200 字符，2 张图片）"; 0 images
// drops the last part.
std::string recognised_saved_line(const std::filesystem::path& landed,
                                  const std::optional<std::string>& pages, uint64_t chars, size_t images) {
  std::string line = "  已保存: " + landed.string() + "（";
  if (pages) line += *pages + "，";
  line += std::to_string(chars) + " 字符";
  if (images) line += "，" + std::to_string(images) + " 张图片";
  return line + "）";
}

std::string recognition_lane_notice(uint64_t given, uint64_t workers, uint64_t pending) {
  return "\n📄 AI 识别 " + std::to_string(given) + " 个文件（" + std::to_string(workers) + " 路并发，" +
         std::to_string(pending) + " 待处理）\n";
}

std::string recognition_all_failed_message(uint64_t given) {
  return "全部 " + std::to_string(given) + " 个文件识别失败（见上方逐条原因）";
}

}  // namespace varo::cli::convert
