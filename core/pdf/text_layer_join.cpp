/*
 * Groups pages into runs, asks the extract callback to lay out the text-layer runs and joins the
 * results into one Markdown text. A layout is accepted only if layout_coverage_check finds enough
 * of each page's letters and digits in it; otherwise, or if the callback throws, the run keeps its
 * plain text. Pictures wait in one work folder per run, named by the label the callback got as its
 * page range. They are moved only after all runs are settled, so a rejected layout adds none to
 * the images folder.
 */
#include "core/pdf/text_layer_join.h"

#include <re2/re2.h>
#include <spdlog/spdlog.h>
#include <unicode/uchar.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "core/error/error.h"
#include "core/pdf/engine.h"
#include "core/work/notice.h"
#include "libs/platform/files.h"
#include "libs/strata/utf8.h"

namespace varo {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// The letters of a line, lower-cased; its digits when it has no letters.
std::u32string line_key(const std::string& line) {
  // Digits beside letters are dropped so that a header with a running number repeats: "Page 3" and
  // "Page 4" both give "page". A bare "12" keeps its digits and stays distinct from "13".
  std::u32string letters, digits;
  for (char32_t c : strata::decode_utf8(line)) {
    if (!u_isalnum(UChar32(c))) continue;
    if (u_isdigit(UChar32(c)))
      digits += c;
    else
      letters += char32_t(u_tolower(UChar32(c)));
  }
  return letters.empty() ? digits : letters;
}

struct Markers {
  RE2 images{R"(!\[[^\]]*\]\([^)]*\))"};
  RE2 links{R"(\]\([^)]*\))"};
  RE2 tags{R"(<[^>]*>)"};
};
const Markers& markers() {
  static const Markers m;
  return m;
}

void warn(const std::string& text) { notice_warn(text); }

std::string range_label(uint64_t first, uint64_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

std::map<char32_t, uint64_t> char_histogram(const std::string& text) {
  // Spaces, punctuation and Markdown marks are not counted, so new line breaks or a "#" before a
  // heading leave the counts unchanged.
  std::map<char32_t, uint64_t> h;
  for (char32_t c : strata::decode_utf8(text))
    if (u_isalnum(UChar32(c))) h[char32_t(u_tolower(UChar32(c)))]++;
  return h;
}

std::vector<PageRun> page_runs(const std::vector<RecognizedPage>& pages) {
  std::vector<PageRun> runs;
  for (const auto& p : pages) {
    // Only text-layer pages with consecutive numbers merge; any other page is a run of its own.
    // Text pages 1, 2 and 4 give the runs 1-2 and 4. The input must be in ascending order for
    // pages to merge.
    if (p.text_layer && !runs.empty() && runs.back().text_layer && runs.back().last + 1 == p.page) {
      runs.back().last = p.page;
      runs.back().texts.push_back(p.markdown);
      continue;
    }
    runs.push_back({p.text_layer, p.page, p.page, {p.markdown}});
  }
  return runs;
}

std::vector<LowCoverage> layout_coverage_check(const std::vector<std::string>& pages,
                                               const std::string& layout) {
  std::map<std::u32string, size_t> pages_with;
  for (const auto& text : pages) {
    // One set per page, so a line repeated within a single page still counts as one page.
    std::set<std::u32string> seen;
    for (const auto& l : lines_of(text)) {
      auto k = line_key(l);
      if (!k.empty() && k.size() <= 30) seen.insert(k);
    }
    for (const auto& k : seen) pages_with[k]++;
  }
  std::string cleaned = layout;
  // Images must go first, as a whole: the link pattern also matches their tail and would leave the
  // alt text to be counted. Links lose the target but keep their label.
  RE2::GlobalReplace(&cleaned, markers().images, "");
  RE2::GlobalReplace(&cleaned, markers().links, "]");
  RE2::GlobalReplace(&cleaned, markers().tags, " ");
  auto available = char_histogram(cleaned);
  std::vector<LowCoverage> low;
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string kept;
    for (const auto& l : lines_of(pages[i])) {
      auto k = line_key(l);
      // A short line found on two or more pages is treated as a running header or footer, which a
      // layout may drop. The limit of 30 applies to the key's characters, not to bytes.
      if (!k.empty() && k.size() <= 30 && pages_with[k] >= 2) continue;
      if (!kept.empty()) kept += '\n';
      kept += l;
    }
    auto hist = char_histogram(kept);
    // If nothing countable is left, the page is measured whole; otherwise a page of repeated lines
    // would pass unchecked.
    if (hist.empty()) hist = char_histogram(pages[i]);
    uint64_t chars = 0, matched = 0;
    for (auto& [c, n] : hist) {
      chars += n;
      // A reference into the stock shared by all pages: what this page matches is gone for later
      // ones, so one copy in the layout cannot count for two pages.
      uint64_t& left = available[c];
      uint64_t m = std::min(n, left);
      matched += m;
      left -= m;
    }
    // A page without letters or digits passes, which also keeps the division below from seeing
    // zero. Of 20 characters, 17 matched are enough and 16 are not.
    if (chars > 0 && double(chars) * 0.85 > double(matched))
      low.push_back({i, double(matched) / double(chars)});
  }
  return low;
}

std::string layout_fallback_note(uint64_t first, const std::vector<LowCoverage>& low) {
  std::string out;
  for (const auto& l : low) {
    // Rounded down, so a ratio of 0.849 is shown as 84 and never as the passing 85.
    double pct = std::floor(l.ratio * 100);
    pct = std::clamp(pct, 0.0, 4294967295.0);
    if (!out.empty()) out += ' ';
    out += 'p';
    out += std::to_string(first + l.position);
    out += '=';
    out += std::to_string(uint64_t(pct));
    out += '%';
  }
  return out;
}

JoinedText text_layer_join(const std::vector<RecognizedPage>& pages, const fs::path& images_dir,
                           const fs::path& layout_work, const LayoutExtract& extract) {
  auto runs = page_runs(pages);
  size_t text_runs = 0;
  for (const auto& r : runs) text_runs += r.text_layer;
  // Past the limit no run at all is laid out, not even the first 64.
  bool layout_on = text_runs <= kMaxLayoutRuns;
  if (!layout_on)
    warn("有文字层的页分散在 " + std::to_string(text_runs) + " 处，超过 " + std::to_string(kMaxLayoutRuns) +
         " 处，这些页照旧用原文字层（没有图和标题结构）；要图与结构可用 `--pages` 分批");
  JoinedText out;
  std::vector<std::string> pieces;
  std::vector<std::string> laid_out;
  for (const auto& run : runs) {
    auto plain = [&] {
      for (const auto& t : run.texts) pieces.push_back(t);
    };
    if (!run.text_layer || !layout_on) {
      plain();
      continue;
    }
    std::string label = range_label(run.first, run.last);
    std::string detail;
    try {
      std::string md = extract(label, layout_work / label);
      auto low = layout_coverage_check(run.texts, md);
      if (low.empty()) {
        pieces.push_back(md);
        laid_out.push_back(label);
        continue;
      }
      detail = layout_fallback_note(run.first, low);
    } catch (const std::exception&) {
      // Any standard exception from the callback or the check costs only this run its layout. The
      // reason goes to the debug log; the user gets one total after the loop.
      detail = "提取出错";
    }
    spdlog::debug("版面提取退回原文字层：段 {}（{}）", label, detail);
    ++out.fallbacks;
    plain();
  }
  if (out.fallbacks > 0)
    warn("有 " + std::to_string(out.fallbacks) +
         " 段有文字层的页没能按版面提取，照旧用原文字层（字都在，没有图和标题结构）");
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.markdown += "\n\n";
    out.markdown += pieces[i];
  }
  for (const auto& label : laid_out) {
    fs::path dir = layout_work / label;
    std::error_code ec;
    if (!fs::exists(dir, ec)) continue;
    fs::directory_iterator it(dir, ec);
    if (ec) throw Error("读不了暂存的图：" + ec.message());
    // A folder that cannot be made shows up as the move's failure below.
    std::error_code made;
    fs::create_directories(images_dir, made);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) throw Error("读不了暂存的图：" + ec.message());
      fs::path target = images_dir / it->path().filename();
      std::string failure;
      try {
        // A false result is reported as an existing target. Either failure ends the join, and
        // pictures moved before it stay in the images folder.
        if (!platform::rename_no_replace(it->path(), target))
          failure = std::make_error_code(std::errc::file_exists).message();
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (!failure.empty()) throw Error("图片放不进 " + target.string() + "：" + failure);
    }
  }
  return out;
}

LayoutExtract pdf_layout_extract(const fs::path& pdf) {
  // The path is captured by value, so the returned callable may outlive the argument.
  return [pdf](const std::string& range, const fs::path& images_dir) {
    PdfTextOptions o;
    o.pages = range;
    o.images_dir = images_dir;
    o.image_link_prefix = "images/";
    return pdf_text_extract(pdf, o).body;
  };
}

}  // namespace varo
