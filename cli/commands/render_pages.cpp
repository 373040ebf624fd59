/*
 * Turns the pages of a PDF, or a single picture, into image files or a list of pixel sizes. The
 * command handler parses the arguments and calls either the sizes function or the export function,
 * and both hand back the same result struct, which is then printed as text or JSON. Both check the
 * input kind before reading the file, and both treat a picture as a one-page document that never
 * reaches the PDF engine. Failures leave as Error with a message meant for the user. The handler
 * becomes reachable once the install function at the end has registered it.
 */
#include "cli/commands/render_pages.h"

#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "core/assets/image_webp.h"
#include "core/error/error.h"
#include "core/input/input_kind.h"
#include "core/media/image_input.h"
#include "core/pdf/engine.h"
#include "core/pdf/page_range.h"
#include "core/tasks/shared_values.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/strata/pdfium/library.h"
#include "libs/strata/png.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Bounds the page loops when a document declares an absurd count; an export with an explicit
// selection is not held to it.
constexpr uint64_t kMaxPages = 100'000;
// A double, because the estimate it is compared with is computed in double and could exceed 32-bit
// arithmetic.
constexpr double kMaxBitmapBytes = 268'435'456.0;  // 256 MiB

// Converts points (1/72 inch) to whole pixels: 595 points at 200 DPI is 1652.8, so 1653.
uint32_t pixels(double points, uint32_t dpi) {
  const double v = std::round(points * dpi / 72.0);
  // Written as a negated comparison so that NaN gives 0 too, as zero and negative sizes do;
  // casting NaN to an integer would be undefined.
  if (!(v > 0)) return 0;
  // Saturates at the largest uint32_t, since casting a larger double is undefined behaviour.
  return v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v);
}

bool is_picture(const fs::path& input) {
  return detect_input_kind(input.string()).code == InputKindCode::Image;
}

std::string read_input(const fs::path& input) {
  try {
    return platform::read_file(input);
  } catch (const std::system_error& e) {
    // The system's reason becomes the inner message and the path is wrapped around it, so the user
    // sees both.
    throw Error(e.code().message()).wrap(fmt::format("读取文件失败：{}", input.string()));
  }
}

void check_kind(const fs::path& input) {
  const auto kind = detect_input_kind(input.string()).code;
  if (kind != InputKindCode::Pdf && kind != InputKindCode::Image)
    throw Error(fmt::format("只能导出 PDF 或图片的页面图像：{}", input.string()));
}

std::string too_many_pages(uint64_t n) {
  return fmt::format("此 PDF 声明了 {} 页，超出上限（{} 页），文件可能已损坏。", n, kMaxPages);
}

// A picture is written as it is when a view shows it upright; anything
// else (another format, an EXIF turn) is written as PNG.
std::pair<std::string, std::string> picture_for_view(const fs::path& input, const std::string& bytes) {
  std::string ext = input.extension().string();
  if (ext.empty()) throw Error("认不出图片格式");
  // Drops the leading dot: ".gif" becomes "gif", the form used for normalising and for the output
  // name.
  ext = ext.substr(1);
  const NormalisedImage n =
      image_input_normalise(bytes, ext, ImageMode::RenderPages, platform::system_clock());
  // Unchanged returns the original bytes with their own extension, so no re-encoding loss occurs.
  if (n.outcome == NormalisedImage::Outcome::Unchanged) return {bytes, ext};
  if (n.outcome == NormalisedImage::Outcome::Refused) throw Error(n.message);
  return {n.png, "png"};
}

void render_pages_write_page(const fs::path& target, std::string_view bytes) {
  try {
    page_image_write(target, bytes);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap(fmt::format("写入页面图像失败：{}", target.string()));
  }
}

json result_json(const fs::path& input, const RenderPagesResult& r) {
  json pages = json::array();
  for (const auto& p : r.pages) {
    // Width and height are always present, as null when unknown, while "path" is added only for
    // pages that were written. Callers can therefore tell a sizes listing from an export.
    json o{{"height", p.height ? json(*p.height) : json(nullptr)},
           {"page", p.page},
           {"width", p.width ? json(*p.width) : json(nullptr)}};
    if (p.path) o["path"] = p.path->string();
    pages.push_back(std::move(o));
  }
  return json{{"dpi", r.dpi ? json(*r.dpi) : json(nullptr)},
              {"input", input.string()},
              {"pages", std::move(pages)},
              {"total_pages", r.total_pages}};
}

int render_pages_command(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const fs::path input(a.get("input").value_or(""));
  const uint32_t dpi = static_cast<uint32_t>(std::stoul(a.get("dpi").value_or("200")));
  const bool as_json = cli.json_anywhere || a.flag("json");
  std::ostream& out = env.out ? *env.out : std::cout;
  // Sizes mode returns before the output folder is looked at, so -o is required only for an
  // export.
  if (a.flag("sizes")) {
    const RenderPagesResult r = render_pages_sizes(input, dpi);
    if (as_json) {
      out << result_json(input, r).dump() << "\n";
    } else {
      // A page without both dimensions prints as "3 ?", which keeps one line per page and the
      // numbering intact.
      for (const auto& p : r.pages)
        out << (p.width && p.height ? fmt::format("{} {}x{}\n", p.page, *p.width, *p.height)
                                    : fmt::format("{} ?\n", p.page));
    }
    return 0;
  }
  const auto folder = a.get("output");
  if (!folder) throw Error("render-pages 缺少 -o");
  // An absent "pages" argument is passed on as an empty optional, which means every page.
  const RenderPagesResult r = render_pages_export(input, *folder, a.get("pages"), dpi);
  if (as_json) {
    out << result_json(input, r).dump() << "\n";
  } else {
    for (const auto& p : r.pages)
      if (p.path) out << p.path->string() << "\n";
  }
  return 0;
}

}  // namespace

RenderPagesResult render_pages_sizes(const fs::path& input, uint32_t dpi) {
  check_kind(input);
  RenderPagesResult r;
  if (is_picture(input)) {
    // The bytes are discarded; the read is there so that an unreadable picture fails here as it
    // would in an export.
    read_input(input);
    r.pages.push_back({1, std::nullopt, std::nullopt, std::nullopt});
    r.total_pages = 1;
    return r;
  }
  const std::string bytes = read_input(input);
  pdf_engine_require();
  // Destruction runs in reverse order, so the document closes before the lock is released and
  // before the bytes it was loaded from go away. Keep these declarations in this order.
  auto lock = strata::pdfium_load();
  auto doc = strata::load_mem_document(bytes, std::nullopt);
  const int count = strata::page_count(doc);
  if (count <= 0) throw Error("此 PDF 没有页面。请确认文件完好。");
  if (static_cast<uint64_t>(count) > kMaxPages) throw Error(too_many_pages(count));
  r.total_pages = count;
  r.dpi = dpi;
  for (int i = 0; i < count; ++i) {
    RenderedPage p;
    // Result pages count from 1, PDFium's from 0.
    p.page = i + 1;
    try {
      auto page = strata::load_page(doc, i);
      p.width = pixels(strata::page_width(page), dpi);
      p.height = pixels(strata::page_height(page), dpi);
    } catch (const std::exception&) {
      // A page whose size cannot be read is reported without one.
    }
    r.pages.push_back(p);
  }
  return r;
}

RenderPagesResult render_pages_export(const fs::path& input, const fs::path& folder,
                                      const std::optional<std::string>& selection, uint32_t dpi) {
  check_kind(input);
  const std::string bytes = read_input(input);
  std::error_code ec;
  // An existing folder is not an error here; only a real failure sets ec.
  fs::create_directories(folder, ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format("创建输出目录失败：{}", folder.string()));
  RenderPagesResult r;
  if (is_picture(input)) {
    auto [data, ext] = picture_for_view(input, bytes);
    // No DPI is passed for a picture, so the name is like "page-0001.gif".
    const fs::path target = folder / page_image_name(1, std::nullopt, ext);
    render_pages_write_page(target, data);
    RenderedPage p{1, target, std::nullopt, std::nullopt};
    // Measured on the bytes actually written, so the size matches the exported file even when it
    // was converted.
    if (auto dims = image_dimensions(data)) {
      p.width = dims->first;
      p.height = dims->second;
    }
    r.pages.push_back(p);
    r.total_pages = 1;
    return r;
  }
  pdf_engine_require();
  auto lock = strata::pdfium_load();
  auto doc = strata::load_mem_document(bytes, std::nullopt);
  const int count = strata::page_count(doc);
  if (count <= 0) throw Error("此 PDF 没有页面。请确认文件完好。");
  // The cap applies only when all pages are wanted; with a selection, the user has already limited
  // the work.
  if (!selection && static_cast<uint64_t>(count) > kMaxPages)
    throw Error(too_many_pages(count) + "请用 --pages 指定要导出的页。");
  std::vector<uint64_t> pages;
  if (selection) {
    pages = pdf_page_range_pages(*selection, false, count);
    // Only the last entry is compared with the page count, which covers the whole selection when
    // the list is ascending.
    if (pages.empty() || pages.back() > static_cast<uint64_t>(count))
      throw Error(fmt::format("--pages '{}' 超出文档范围（共 {} 页）", *selection, count));
  } else {
    for (int i = 1; i <= count; ++i) pages.push_back(i);
  }
  // This is the document's page count, not the number of pages exported.
  r.total_pages = count;
  r.dpi = dpi;
  // Each page is rendered, encoded and written before the next begins, so only one bitmap is held
  // at a time. An error on a later page leaves the earlier files in place.
  for (uint64_t n : pages) {
    // An optional lets the page be opened inside the try block yet used after it.
    std::optional<strata::PdfPage> page;
    try {
      page.emplace(strata::load_page(doc, static_cast<int>(n - 1)));
    } catch (const std::exception&) {
      throw Error(fmt::format("此 PDF 第 {} 页无法打开", n));
    }
    const uint32_t w = pixels(strata::page_width(*page), dpi), h = pixels(strata::page_height(*page), dpi);
    // Four bytes per pixel, estimated before rendering so an oversized page is refused without
    // allocating. For 13244 by 18722 pixels this is about 946 MB.
    const double need = double(w) * double(h) * 4.0;
    if (need > kMaxBitmapBytes)
      throw Error(fmt::format(
          "此 PDF 第 {} 页尺寸过大（{} DPI 渲染需约 {:.0f}MB 内存，超上限 {}MB）。请调低 DPI 重试。", n, dpi,
          need / 1048576.0, 256));
    std::vector<uint8_t> rgb;
    uint32_t bw = 0, bh = 0;
    try {
      auto bitmap = strata::render_page(*page, static_cast<float>(dpi));
      bw = static_cast<uint32_t>(bitmap.width());
      bh = static_cast<uint32_t>(bitmap.height());
      // BGRA rows with their own stride, packed as RGB for the encoder.
      rgb.resize(size_t(bw) * bh * 3);
      // Rows are located by stride because a bitmap row may be padded. A pixel stored as 10, 20,
      // 30, 255 comes out as 30, 20, 10, with alpha dropped.
      for (uint32_t y = 0; y < bh; ++y) {
        const uint8_t* row = bitmap.pixels() + size_t(y) * bitmap.stride();
        uint8_t* dst = rgb.data() + size_t(y) * bw * 3;
        for (uint32_t x = 0; x < bw; ++x) {
          dst[x * 3] = row[x * 4 + 2];
          dst[x * 3 + 1] = row[x * 4 + 1];
          dst[x * 3 + 2] = row[x * 4];
        }
      }
    } catch (const std::exception&) {
      throw Error(fmt::format("此 PDF 第 {} 页渲染失败", n));
    }
    std::string png;
    try {
      png = strata::encode_png(rgb.data(), bw, bh, 3);
    } catch (const std::exception&) {
    }
    // An encoder that throws and one that returns nothing both end here, with the same message.
    if (png.empty()) throw Error(fmt::format("此 PDF 第 {} 页编码图片失败", n));
    const fs::path target = folder / page_image_name(n, dpi, "png");
    render_pages_write_page(target, png);
    // Reports the rendered bitmap's dimensions rather than the estimate used for the memory check.
    r.pages.push_back({n, target, bw, bh});
  }
  return r;
}

void render_pages_install() { set_command_handler(CommandKind::RenderPages, render_pages_command); }

}  // namespace varo::cli
