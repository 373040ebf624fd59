/*
 * Collects the formulas of a Markdown text and turns them into PNG pairs through typst. Each
 * formula is converted from LaTeX and checked, the ones without a usable pair become jobs, and the
 * jobs share one typst source that is compiled once per resolution. Finished pages move from a
 * working folder to names hashed from formula and look. The results are then read back from disk,
 * so reused and new pictures take the same path. A formula that fails carries its own error text,
 * while trouble with the folder or the typst program throws.
 */
#include "core/export/typst/formula_pictures.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

#include "core/error/error.h"
#include "core/export/typst/engine.h"
#include "core/export/typst/latex_math.h"
#include "core/export/typst/lower.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/run.h"
#include "libs/textkit/sha256.h"

namespace varo::typst {
namespace fs = std::filesystem;

namespace {

// Width and height from a PNG's header, or nothing when it is not one.
std::optional<std::pair<int, int>> png_size(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string head(24, '\0');
  if (!in.read(head.data(), 24)) return std::nullopt;  // not there: drawn again
  if (head.size() < 24 || head.compare(1, 3, "PNG") != 0) return std::nullopt;
  // Sizes are big-endian 32-bit numbers: bytes 00 00 01 2C read as 300. The unsigned casts stop
  // bytes from 0x80 up from sign-extending over the higher ones.
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(head[at]) << 24) | (static_cast<unsigned char>(head[at + 1]) << 16) |
           (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
  };
  return std::pair<int, int>{static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

// The name is the cache key: changing any string hashed here gives every picture a new name and
// has it drawn again. The size is printed with two decimals, so 11 goes in as "11.00".
std::string picture_stem(const Formula& f, const FormulaLook& look) {
  char size[32];
  std::snprintf(size, sizeof size, "%.2f", look.size_pt);
  return textkit::sha256_hex("formula-1\n" + look.color + "\n" + size + "\n" +
                             (f.display ? "display" : "inline") + "\n" + f.tex)
      .substr(0, 24);
}

fs::path at_2x(const fs::path& p) {
  return p.parent_path() / (p.stem().string() + "@2x" + p.extension().string());
}

// typst tells the two kinds apart by the spaces inside the dollar signs: "$ x $" is a display
// formula, "$x$" an inline one.
std::string page_of(const std::string& math, bool display) {
  return display ? "$ " + math + " $" : "$" + math + "$";
}

// `index` is the formula's place in the caller's list; skipped formulas get no job, so a job's own
// position can differ from it.
struct Job {
  size_t index;
  std::string typst_math;
  fs::path target;
};

// One typst run over the given formulas, a page each, at one resolution.
// Returns typst's complaint when it fails.
std::optional<std::string> draw(const std::vector<Job>& jobs, const fs::path& work, const FormulaLook& look,
                                int ppi, bool twice) {
  // typst's pictures are opaque: the page takes the colour of the view.
  std::string src = "#set page(width: auto, height: auto, margin: 1pt, fill: rgb(\"#" + look.background +
                    "\"))\n#set text(size: " + std::to_string(look.size_pt) + "pt, fill: rgb(\"#" +
                    look.color + "\"))\n";
  for (size_t i = 0; i < jobs.size(); ++i) {
    // Breaks go only between formulas, so page i + 1 belongs to job i.
    if (i) src += "\n#pagebreak()\n";
    src += jobs[i].typst_math;
  }
  src += "\n";
  platform::write_replace_unsynced(work / "formulas.typ", src);
  auto typst = typst_program();
  if (!typst)
    throw Error(
        "找不到 typst 排版程序：请运行 scripts/setup 安装，或用环境变量 VARO_TYPST 指向 typst 可执行文件");
  auto run = platform::run_program(
      {typst->string(), "compile", "--root", work.string(), "--diagnostic-format", "short", "--ppi",
       std::to_string(ppi), (work / "formulas.typ").string(), (work / "page-{n}.png").string()},
      std::chrono::seconds(120));
  if (!run.started) throw Error("typst 启动失败：" + run.start_error);
  // A timeout or a refused source is returned, not thrown, so that the caller can try the formulas
  // one by one.
  if (run.timed_out) return std::string("排版超时");
  if (run.exit_code != 0) return run.err.empty() ? std::string("typst 排版失败") : run.err;
  // typst numbers pages with as many digits as the last page needs.
  const size_t digits = std::to_string(jobs.size()).size();
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::string n = std::to_string(i + 1);
    // With 12 jobs the first page is page-01.png; with 9 it is page-1.png.
    n.insert(0, digits - n.size(), '0');
    const fs::path page = work / ("page-" + n + ".png");
    const fs::path target = twice ? at_2x(jobs[i].target) : jobs[i].target;
    std::error_code ec;
    fs::rename(page, target, ec);
    if (ec) throw Error("公式图片没写成：" + target.string() + "（" + ec.message() + "）");
  }
  return std::nullopt;
}

std::optional<std::string> draw_both(const std::vector<Job>& jobs, const fs::path& work,
                                     const FormulaLook& look) {
  // Both runs use the same page names in `work`; the first has moved its pages away before the
  // second writes.
  if (auto failed = draw(jobs, work, look, 192, true)) return failed;
  return draw(jobs, work, look, 96, false);
}

// The first line of typst's complaint, without the file position.
std::string complaint(const std::string& diag) {
  std::string line = diag.substr(0, diag.find('\n'));
  // "formulas.typ:3:2: error: unknown variable" becomes "unknown variable"; a line without the
  // marker is kept whole.
  if (auto at = line.find(": error: "); at != std::string::npos) line = line.substr(at + 9);
  return "排版失败：" + line;
}

}  // namespace

std::vector<Formula> markdown_formulas(std::string_view markdown) {
  std::vector<Formula> out;
  for (const auto& e : md_events(markdown, false)) {
    if (e.kind != Ev::InlineMath && e.kind != Ev::DisplayMath) continue;
    Formula f{e.text, e.kind == Ev::DisplayMath};
    // Equality includes `display`, so the same TeX set inline and displayed gives two entries.
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
  }
  return out;
}

std::optional<std::string> formula_color_parse(std::string_view text) {
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  if (text.size() != 6 || !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c); }))
    return std::nullopt;
  std::string c(text);
  std::transform(c.begin(), c.end(), c.begin(), [](char ch) { return static_cast<char>(std::tolower(ch)); });
  // Lower case gives "#1A2B3C" and "1a2b3c" one cache name. The "#" stays off because `draw` adds
  // it.
  return c;
}

std::vector<FormulaPicture> formula_pictures(const std::vector<Formula>& formulas, const fs::path& folder,
                                             const FormulaLook& look) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error("公式图片文件夹建不了：" + folder.string() + "（" + ec.message() + "）");
  std::vector<FormulaPicture> out;
  std::vector<Job> jobs;
  for (size_t i = 0; i < formulas.size(); ++i) {
    const auto& f = formulas[i];
    // Added before any check, so that out[i] always answers formulas[i] and `out.back()` is the
    // current formula below.
    out.push_back({f, std::nullopt, 0, 0, {}});
    const fs::path target = folder / (picture_stem(f, look) + ".png");
    // Both resolutions must be readable; if either is missing, the pair is drawn again.
    if (png_size(target) && png_size(at_2x(target))) continue;  // drawn before
    auto m = latex_math_to_typst(f.tex);
    if (!m.ok) {
      out.back().error = m.text;
      continue;
    }
    if (!math_is_typst_safe(f.tex, m.text)) {
      out.back().error = "公式里有排版程序会当成指令的字符";
      continue;
    }
    jobs.push_back({i, page_of(m.text, f.display), target});
  }
  if (!jobs.empty()) {
    // The process id keeps two processes drawing into the same folder from overwriting each
    // other's source and pages.
    const fs::path work = folder / (".drawing-" + std::to_string(platform::current_pid()));
    fs::create_directories(work, ec);
    if (ec) throw Error("公式图片文件夹写不了：" + folder.string() + "（" + ec.message() + "）");
    // All at once first; when typst refuses one, each alone, so that one
    // bad formula costs only its own picture.
    if (auto failed = draw_both(jobs, work, look)) {
      if (jobs.size() == 1)
        out[jobs[0].index].error = complaint(*failed);
      else
        for (const auto& j : jobs)
          if (auto alone = draw_both({j}, work, look)) out[j.index].error = complaint(*alone);
    }
    fs::remove_all(work, ec);
  }
  for (auto& p : out) {
    // An error set above stands, even if a picture file exists.
    if (!p.error.empty()) continue;
    const fs::path target = folder / (picture_stem(p.formula, look) + ".png");
    if (auto size = png_size(target)) {
      p.picture = target;
      p.width = size->first;
      p.height = size->second;
    } else {
      p.error = "公式图片没画出来";
    }
  }
  return out;
}

}  // namespace varo::typst
