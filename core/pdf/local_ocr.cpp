/*
 * Prepares PDF pages for recognition and cleans the Markdown that recognition returns.
 * render_pages_for_ocr walks the selected pages and sends one message for each into a channel,
 * choosing the page's own text, a cached result or a rendered PNG, in that order. It relies on
 * probe_page to judge the text layer and on ocr_dpi_ladder to shrink pages that come out too
 * large. Separately, ocr_markdown_clean first turns one-column HTML tables into lines and then
 * adds hard line breaks between neighbouring lines of prose.
 */
#include "core/pdf/local_ocr.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/pdf/engine.h"
#include "core/pdf/page_range.h"
#include "core/work/notice.h"
#include "libs/strata/pdfium/library.h"
#include "libs/strata/png.h"
#include "libs/strata/utf8.h"

namespace varo {
namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

// The kind of failure is read from the wording of the library's message: "password" or "encrypt"
// in any case means a locked file, and all else is reported as possible damage.
Error open_error(strata::PdfiumError e) {
  std::string text = strata::pdfium_error_text(e);
  std::string lower = text;
  for (auto& c : lower) c = char(std::tolower((unsigned char)c));
  if (lower.find("password") != std::string::npos || lower.find("encrypt") != std::string::npos)
    return Error(
        "此 PDF 已加密 / 需要口令，本地引擎无法解析。请先去除加密，或改用云端识别（--engine "
        "cloud）。\n详情：" +
        text);
  return Error(
      "本地引擎无法解析此 PDF（文件可能损坏）。请确认文件完好，或改用云端识别（--engine cloud）。\n详情：" +
      text);
}

// Gives the page's text when its text layer is good enough to use, or nullopt to have the page
// recognised as a picture. A text layer that cannot be read counts as absent and does not fail the
// document.
std::optional<std::string> probe_page(const strata::PdfPage& page) {
  try {
    auto tp = strata::load_text_page(page);
    int n = strata::char_count(tp);
    if (n < 50) return std::nullopt;
    std::u32string chars;
    for (int i = 0; i < n; ++i) {
      uint32_t u = strata::pdfium().FPDFText_GetUnicode(tp.get(), i);
      // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so they are dropped before
      // encoding.
      if (u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF)) chars += char32_t(u);
    }
    return page_text_probe_chars(chars);
  } catch (const strata::StrataError&) {
    return std::nullopt;
  }
}

std::string fmt1(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

}  // namespace

// The length is counted again after trimming: 60 characters of which 20 are outer blanks leave 40,
// too few for the garbled test, and the text is accepted as it is.
std::optional<std::string> page_text_probe_chars(const std::u32string& chars) {
  std::string text = trim(strata::encode_utf8(chars));
  if (text.empty()) return std::nullopt;
  if (count_chars(text) >= 50 && text_looks_garbled(text, 50)) return std::nullopt;
  return text;
}

namespace {

bool blank(std::string_view s) { return items::trim_ws(s).empty(); }

// The lines a table of one column stands for, or none when the table must
// stay HTML (more than one cell in a row, attributes, wrappers, nesting,
// markup inside cells other than line breaks).
std::optional<std::vector<std::string>> single_column_lines(std::string_view table) {
  static const re2::RE2 row("(?is)<tr>(.*?)</tr>");
  static const re2::RE2 cell("(?is)<t[dh]>(.*?)</t[dh]>");
  static const re2::RE2 br("(?i)<br\\s*/?>");
  size_t open = table.find('>');
  // The last 8 bytes are the closing table tag, and what lies between it and the first ">" is the
  // inside. The checks keep the subtraction below from wrapping around.
  if (open == std::string_view::npos || table.size() < 8 || open + 1 > table.size() - 8) return std::nullopt;
  std::string inner(table.substr(open + 1, table.size() - 8 - (open + 1)));
  std::string lower = inner;
  for (auto& c : lower) c = char(std::tolower((unsigned char)c));
  // The caller's match is lazy and ends at the first closing tag, so a nested table shows up here
  // as a second opening tag in a fragment.
  if (lower.find("<table") != std::string::npos) return std::nullopt;
  // Whatever is left once the plain rows are removed must be blank. A thead wrapper or a row tag
  // with attributes survives the removal and keeps the table as HTML.
  std::string outside = inner;
  re2::RE2::GlobalReplace(&outside, row, "");
  if (!blank(outside)) return std::nullopt;
  std::vector<std::string> lines;
  re2::StringPiece rest(inner);
  re2::StringPiece row_content;
  while (re2::RE2::FindAndConsume(&rest, row, &row_content)) {
    std::string content(row_content);
    re2::StringPiece cells(content), cell_content;
    if (!re2::RE2::FindAndConsume(&cells, cell, &cell_content)) return std::nullopt;
    std::string text(cell_content);
    // The first cell has been consumed by now, so another match in the rest means a second column.
    if (re2::RE2::PartialMatch(cells, cell)) return std::nullopt;
    std::string without = content;
    re2::RE2::Replace(&without, cell, "");
    if (!blank(without)) return std::nullopt;
    // Line breaks are converted first, so a "<" that remains can only be other markup or a literal
    // sign, and either one keeps the HTML. "A<br>B" ends up as two lines.
    re2::RE2::GlobalReplace(&text, br, "\n");
    if (text.find('<') != std::string::npos) return std::nullopt;
    std::string_view t = items::trim_ws(text);
    if (t.empty()) continue;
    size_t start = 0;
    while (true) {
      size_t nl = t.find('\n', start);
      lines.emplace_back(items::trim_ws(t.substr(start, nl == std::string_view::npos ? nl : nl - start)));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  // A table whose cells are all empty yields no lines and stays HTML instead of vanishing.
  if (lines.empty()) return std::nullopt;
  return lines;
}

}  // namespace

std::string ocr_tables_unwrap(std::string_view md) {
  if (md.find("<table") == std::string_view::npos && md.find("<TABLE") == std::string_view::npos)
    return std::string(md);
  static const re2::RE2 table("(?is)<table\\b[^>]*>.*?</table>");
  std::string out;
  re2::StringPiece input(md.data(), md.size()), found;
  size_t pos = 0;
  while (pos < md.size() && table.Match(input, pos, md.size(), re2::RE2::UNANCHORED, &found, 1)) {
    size_t start = size_t(found.data() - md.data()), end = start + found.size();
    out.append(md.substr(pos, start - pos));
    // Looks at the full line in md, not at what has been output, so a table that shares a line
    // with text or with another table is left alone.
    size_t line_start = 0;
    if (start > 0)
      if (size_t nl = md.rfind('\n', start - 1); nl != std::string_view::npos) line_start = nl + 1;
    size_t line_end = md.find('\n', end);
    if (line_end == std::string_view::npos) line_end = md.size();
    bool alone = blank(md.substr(line_start, start - line_start)) && blank(md.substr(end, line_end - end));
    auto lines = alone ? single_column_lines(md.substr(start, end - start)) : std::nullopt;
    if (lines) {
      // The blank lines set the text apart as its own paragraph. Rows A and B become "A\nB" here,
      // and ocr_hard_breaks later keeps them on separate lines.
      out += "\n\n";
      for (size_t i = 0; i < lines->size(); ++i) out += (i ? "\n" : "") + (*lines)[i];
      out += "\n\n";
    } else {
      out.append(md.substr(start, end - start));
    }
    pos = end;  // a table match is never empty
  }
  if (pos < md.size()) out.append(md.substr(pos));
  return out;
}

// Tells whether a line is running text that may take a hard break. Blank lines, indented code,
// headings, quotes, HTML, table rows, fences, list items and rules are refused, since extra breaks
// could alter or clutter them.
bool ocr_prose_line(std::string_view line) {
  std::string_view t = items::trim_ws(line);
  if (t.empty()) return false;
  if (line.substr(0, 4) == "    " || (!line.empty() && line[0] == '\t')) return false;
  if (std::string_view("#<>`|~").find(t[0]) != std::string_view::npos) return false;
  if (t == "$$") return false;
  if (t.substr(0, 2) == "- " || t.substr(0, 2) == "* " || t.substr(0, 2) == "+ ") return false;
  size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  // The space after the mark is required: "3. x" is a list item, while "3.14" remains prose.
  if (digits > 0 && digits + 1 < t.size() && (t[digits] == '.' || t[digits] == ')') && t[digits + 1] == ' ')
    return false;
  // Refuses heading underlines such as "===", so the title line above one gets no break either.
  // The next test covers rules such as "***".
  if (t.find_first_not_of(" -=") == std::string_view::npos) return false;
  if (t.size() >= 3 && t.find_first_not_of(" *-_") == std::string_view::npos) return false;
  return true;
}

// Markdown joins neighbouring lines into one paragraph, so "a\nb" becomes "a  \nb" to keep the
// line break visible. The number of lines does not change.
std::string ocr_hard_breaks(std::string_view md) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t nl = md.find('\n', start);
    lines.push_back(md.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  auto indent = [](std::string_view l) {
    size_t n = 0;
    while (n < l.size() && (l[n] == ' ' || l[n] == '\t')) ++n;
    return n;
  };
  std::string out;
  char fence = 0;
  size_t fence_len = 0;
  bool math = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i], t = items::trim_ws(line);
    if (i) out += '\n';
    if (fence) {
      // A fence closes only on a line made of the same character, at least as long as the opening
      // one: four backticks are not closed by three. Until then every line is copied untouched, to
      // the end of the text if need be.
      if (indent(line) <= 3 && t.size() >= fence_len && t.find_first_not_of(fence) == std::string_view::npos)
        fence = 0;
      out += line;
      continue;
    }
    if (indent(line) <= 3 && t.size() >= 3 && (t[0] == '`' || t[0] == '~') && t[1] == t[0] && t[2] == t[0]) {
      fence = t[0];
      fence_len = t.find_first_not_of(fence);
      if (fence_len == std::string_view::npos) fence_len = t.size();
      out += line;
      continue;
    }
    if (t == "$$") {
      math = !math;
      out += line;
      continue;
    }
    std::string_view right = items::trim_ws_end(line);
    // A backslash at the end is already a hard break in Markdown, and lines inside a formula must
    // stay as they are.
    if (math || (!right.empty() && right.back() == '\\')) {
      out += line;
      continue;
    }
    // Both lines have to be prose. Existing blanks at the end are stripped first, so the line ends
    // in exactly two spaces.
    if (i + 1 < lines.size() && ocr_prose_line(line) && ocr_prose_line(lines[i + 1])) {
      out += right;
      out += "  ";
      continue;
    }
    out += line;
  }
  return out;
}

// The order matters: lines taken out of a table get their hard breaks only because unwrapping
// comes first.
std::string ocr_markdown_clean(std::string_view markdown) {
  return ocr_hard_breaks(ocr_tables_unwrap(markdown));
}

// Resolutions to try, highest first, none below 72. For 200 the steps are 200, 150, 100 and 72,
// the last raised from 70; for 100 they are 100, 75 and 72, as the repeated 72 is dropped.
std::vector<float> ocr_dpi_ladder(float dpi) {
  std::vector<float> out;
  for (float f : {1.0f, 0.75f, 0.5f, 0.35f}) {
    float d = std::max(f * dpi, 72.0f);
    if (out.empty() || std::fabs(out.back() - d) > std::numeric_limits<float>::epsilon()) out.push_back(d);
  }
  return out;
}

// Four bytes per pixel at 72 points to the inch: 595 by 842 points at 150 DPI is 1240 by 1754
// pixels, or 8,699,840 bytes.
double raster_bytes_estimate(float width_pt, float height_pt, float dpi) {
  double w = std::round(double(width_pt) * dpi / 72), h = std::round(double(height_pt) * dpi / 72);
  return std::max(w, 0.0) * std::max(h, 0.0) * 4;
}

// Returns the page count of the whole document, whereas the total in each message counts the
// selected pages only.
uint64_t render_pages_for_ocr(const OcrRenderInput& in, BoundedChannel<OcrPageMessage>& sink) {
  // Closes the sending side on every way out, exceptions included, so the receiver learns that no
  // more pages will come. It is declared first and therefore runs last.
  struct CloseOnExit {
    BoundedChannel<OcrPageMessage>& c;
    ~CloseOnExit() { c.close_sender(); }
  } closer{sink};
  pdf_engine_require();
  // PDFium is not thread-safe. Declared before doc, this outlives it, so the document is closed
  // before the lock goes.
  auto lock = strata::pdfium_load();
  strata::PdfDocument doc;
  try {
    doc = strata::load_mem_document(in.pdf, std::nullopt);
  } catch (const strata::StrataError& e) {
    throw open_error(e.pdfium());
  }
  int c = strata::page_count(doc);
  if (c < 1) throw Error("此 PDF 没有可识别的页面。请确认文件完好，或改用云端识别（--engine cloud）。");
  // Checked before the page list is built, so a damaged file that claims a huge count does not
  // lead to a huge allocation.
  if (uint64_t(c) > kOcrMaxPages)
    throw Error("此 PDF 自称有 " + std::to_string(c) + " 页，超出能处理的上限（" +
                std::to_string(kOcrMaxPages) + " 页），文件可能已损坏或过大。");
  std::vector<uint64_t> pages;
  if (in.pages) {
    pages = pdf_page_range_pages(*in.pages, true, uint64_t(c));
  } else {
    for (uint64_t p = 1; p <= uint64_t(c); ++p) pages.push_back(p);
  }
  // Page numbers here start at 1, while the library counts from 0.
  auto open_page = [&](uint64_t p) {
    try {
      return strata::load_page(doc, int(p - 1));
    } catch (const strata::StrataError&) {
      throw Error("此 PDF 第 " + std::to_string(p) + " 页无法打开");
    }
  };
  // Runs of consecutive selected pages that all need recognition.
  std::vector<std::pair<uint64_t, uint64_t>> run_pos(pages.size(), {0, 0});
  std::vector<bool> in_run(pages.size(), false);
  if (in.mark_runs) {
    std::vector<bool> marked(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      auto page = open_page(pages[i]);
      // A page is marked when it has neither usable text nor a cache entry. This pass opens every
      // selected page, so one that cannot be opened fails before any message is sent.
      marked[i] = !probe_page(page) && !(in.cache && ocr_cache_lookup(*in.cache, pages[i]));
    }
    // Each marked page gets its place in the run and the run's length. Marks no, yes, yes, no, yes
    // give {0, 2} and {1, 2} to the second and third page and {0, 1} to the last. Neighbours are
    // those in the selection, so pages 3 and 7 can form one run.
    for (size_t i = 0; i < pages.size();) {
      if (!marked[i]) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < pages.size() && marked[j]) ++j;
      for (size_t k = i; k < j; ++k) in_run[k] = true, run_pos[k] = {k - i, j - i};
      i = j;
    }
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    uint64_t p = pages[i];
    OcrPageMessage msg;
    msg.page = p;
    msg.total = pages.size();
    {
      auto page = open_page(p);
      std::optional<CachedPage> cached;
      // Pages in a run skip the cache even if an entry has appeared since the marking pass,
      // because run_len has to match the images actually sent. Blank cached text does not count,
      // and such a page is rendered.
      if (auto text = probe_page(page)) {
        msg.payload = OcrPageText{*text};
      } else if (!in_run[i] && in.cache && (cached = ocr_cache_lookup(*in.cache, p)) &&
                 !trim(cached->markdown).empty()) {
        PageMeta meta = cached->meta.value_or(PageMeta{});
        msg.downgraded = meta.downgraded;
        msg.payload = OcrPageCached{cached->markdown, meta};
      } else {
        OcrPageImage image;
        image.in_run = in_run[i];
        image.run_index = run_pos[i].first;
        image.run_len = run_pos[i].second;
        auto ladder = ocr_dpi_ladder(in.dpi);
        // Size of the first PNG over the limit; it also records that a higher resolution was tried
        // and rejected.
        std::optional<double> first_too_big_mb;
        // Each step ends in a PNG that fits, a lower resolution or, on the last step, an
        // exception, so no image message leaves without its picture.
        for (size_t k = 0; k < ladder.size(); ++k) {
          float d = ladder[k];
          // Estimated before rendering, so a page with huge dimensions never allocates its bitmap
          // at this resolution.
          double raster = raster_bytes_estimate(strata::page_width(page), strata::page_height(page), d);
          if (raster > kOcrRasterBudget) {
            if (k + 1 == ladder.size())
              throw Error("此 PDF 第 " + std::to_string(p) + " 页尺寸过大（即便降到 " + fmt1("%.0f", d) +
                          " DPI 渲染仍需约 " + fmt1("%.0f", raster / 1024 / 1024) +
                          "MB 内存，超上限 256MB）。请改用云端识别（--engine cloud）。");
            continue;
          }
          // Declared outside the block so that the bitmap and its RGBA copy are freed before a
          // lower resolution is tried.
          std::string png;
          {
            std::optional<strata::PdfBitmap> bitmap;
            try {
              bitmap.emplace(strata::render_page(page, d));
            } catch (const strata::StrataError& e) {
              throw Error(e.what()).with("此 PDF 第 " + std::to_string(p) + " 页渲染失败");
            }
            int w = bitmap->width(), h = bitmap->height(), stride = bitmap->stride();
            std::vector<uint8_t> rgba = strata::bgra_to_rgba(bitmap->pixels(), w, h, stride);
            try {
              png = strata::encode_png(rgba.data(), uint32_t(w), uint32_t(h), 4);
            } catch (const std::exception& e) {
              throw Error(e.what()).with("此 PDF 第 " + std::to_string(p) + " 页编码图片失败");
            }
          }
          if (png.size() <= kOcrPngLimit) {
            if (first_too_big_mb) {
              msg.downgraded = true;
              notice_warn(fmt::format(
                  "第 {} 页在 {:.0f} DPI 下渲染后达 {:.1f}MB，超本地引擎 25MB "
                  "上限，已降到 {:.0f} DPI 识别（该页精度略低）",
                  static_cast<unsigned long long>(p), double(in.dpi), *first_too_big_mb, double(d)));
            }
            image.png = std::move(png);
            break;
          }
          if (!first_too_big_mb) first_too_big_mb = double(png.size()) / 1024 / 1024;
          if (k + 1 == ladder.size())
            throw Error(
                "此 PDF 第 " + std::to_string(p) + " 页渲染后体积 " + fmt1("%.1f", *first_too_big_mb) +
                "MB，超出本地引擎识别上限（25MB）。逐级降低渲染精度后仍超限，请改用云端识别（--engine "
                "cloud）。");
        }
        msg.payload = std::move(image);
      }
    }
    // A refused send ends the work early without an error, and the page count is still returned.
    if (!sink.send(std::move(msg))) break;
  }
  return uint64_t(c);
}

}  // namespace varo
