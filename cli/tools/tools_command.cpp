/*
 * Registers the handlers of the tools subcommands and implements the catalogue, the Markdown
 * exports, the formula pictures and the font listing. An export starts in a per-format function
 * that turns arguments into options and ends in export_run, which plans a landing place for each
 * input, converts into temporary paths on up to four threads, then commits or discards each result
 * in input order. Style names are looked up among the styles saved here, the built-in palettes,
 * the web and the retired names. The catalogue is split between task_registry and fixed_cards,
 * which tools_info searches in turn.
 */
#include "cli/tools/tools_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/dispatch/dispatch.h"
#include "cli/dispatch/url_preflight.h"
#include "cli/prefs/prefs_cloud.h"
#include "cli/records/run_events.h"
#include "cli/run/run_args.h"
#include "cli/tools/ai_text_run.h"
#include "cli/tools/download_command.h"
#include "cli/tools/file_tools.h"
#include "cli/tools/hotwords_command.h"
#include "cli/tools/lint_run.h"
#include "cli/tools/merge_split.h"
#include "cli/tools/redact_run.h"
#include "cli/tools/screenshot_tool.h"
#include "cli/tools/web_presets.h"
#include "core/aitext/hotwords_extract.h"
#include "core/error/error.h"
#include "core/export/cli_text.h"
#include "core/export/html_export.h"
#include "core/export/original_page.h"
#include "core/export/output_target.h"
#include "core/export/tasks.h"
#include "core/export/typst/formula_pictures.h"
#include "core/export/typst/md2pdf.h"
#include "core/prefs/pref_store.h"
#include "core/text/utf8.h"
#include "libs/platform/files.h"
#include "libs/textkit/utf8.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
namespace ex = varo::exporting;
using ojson = nlohmann::ordered_json;

// ---- catalogue ----

struct ToolTask {
  // The full key with its "tools." prefix. tools_list strips the prefix for display, and
  // tools_info adds it to a short name before comparing.
  const char* id;
  const char* title;
  const char* description;
  const char* unit;  // nullptr: free
};

// The table is built on the first call and lives as long as the process, so callers may hold the
// reference. Its order is the order of the first section of the list.
const std::vector<ToolTask>& task_registry() {
  static const std::vector<ToolTask> t = {
      {"tools.download", "PDF 批量下载", "从网页或整站批量下载 PDF（免费）", nullptr},
      {"tools.formulas", "公式图片", "把 Markdown 里的 TeX 公式画成 PNG 图片（免费）", nullptr},
      {"tools.hotwords", "热词提取", "提取领域热词（消耗 AI 点数）", "ai_gen_chars"},
      {"tools.improve", "AI 文本优化", "AI 优化（错别字 / 字幕转稿 / 会议纪要，消耗 AI 点数）",
       "ai_gen_chars"},
      {"tools.lint", "Markdown 排版优化", "按中文排版规则美化 Markdown（免费）", nullptr},
      {"tools.md2docx", "Markdown 转 Word DOCX", "把 Markdown 打包为 Word 兼容的 DOCX（免费）", nullptr},
      {"tools.md2epub", "Markdown 转 EPUB", "把 Markdown 打包为标准 EPUB 电子书（免费）", nullptr},
      {"tools.md2html", "Markdown 转 HTML", "把 Markdown 渲染为完整 HTML 文档（免费）", nullptr},
      {"tools.md2pdf", "Markdown 转 PDF", "把 Markdown 渲染为出版级 PDF（含中文字体，免费）", nullptr},
      {"tools.md2wechat", "Markdown 转微信公众号 HTML",
       "把 Markdown 渲染为微信公众号 HTML，复制粘贴到公众号编辑器保留格式（免费）", nullptr},
      {"tools.screenshot", "网页截图", "网页整页截图（PNG）", nullptr},
      {"tools.summarize", "AI 摘要", "AI 要点摘要（通用 / 学术论文自动判型，消耗 AI 点数）", "ai_gen_chars"},
      {"tools.t2s", "繁体转简体", "把繁体中文 Markdown 转成简体（免费）", nullptr},
      {"tools.translate", "Markdown 翻译", "把 Markdown 翻译为指定目标语言（消耗 AI 点数，按用量计费）",
       "ai_gen_chars"},
  };
  return t;
}

// A unit without a label of its own is shown as it stands.
std::string billing_unit_label(const std::string& unit) {
  return unit == "ai_gen_chars" ? "AI 点数，按用量计费" : unit;
}

// Display columns: above U+007F two, else one.
size_t columns(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len = textkit::utf8_step(s, i);
    n += len == 1 ? 1 : 2;
    i += len;
  }
  return n;
}

// Pads by display columns, not bytes, so that mixed Chinese and Latin text lines up. "md2pdf"
// padded to 12 gains six spaces; text that is already wide enough is returned uncut.
std::string pad(const std::string& s, size_t width) {
  size_t c = columns(s);
  return c >= width ? s : s + std::string(width - c, ' ');
}

// Drops a closing bracket that only repeats the price, which the list prints by itself. A
// description ending in （免费） loses it, while one ending in （PNG） stays whole because none of the
// three billing words is in it.
std::string short_description(const std::string& d) {
  const std::string close = "）";
  if (d.size() < close.size() || d.compare(d.size() - close.size(), close.size(), close) != 0) return d;
  std::string inner = d.substr(0, d.size() - close.size());
  // The search finds the first opening bracket, so with two bracketed parts everything from the
  // first one on is tested and cut.
  size_t open = inner.find("（");
  if (open == std::string::npos) return d;
  std::string part = inner.substr(open);
  if (part.find("免费") == std::string::npos && part.find("额度") == std::string::npos &&
      part.find("点数") == std::string::npos)
    return d;
  std::string cut = d.substr(0, open);
  while (!cut.empty() && std::isspace(static_cast<unsigned char>(cut.back()))) cut.pop_back();
  return cut;
}

constexpr const char* kDocsAddress = "https://varo.app/docs/cli";

// Prints the registry first and then rows written out by hand for tools that are not in it. Such a
// tool needs both a row here and an entry in fixed_cards; one without the other leaves it unlisted
// or unknown to tools_info.
int tools_list(Cli&, const DispatchEnv& env) {
  std::ostream& out = *env.out;
  out << "\n加工与导出 Markdown：\n\n";
  for (const auto& t : task_registry()) {
    std::string id = t.id;
    std::string name = id.rfind("tools.", 0) == 0 ? id.substr(6) : id;
    std::string billing = t.unit ? "（消耗 " + billing_unit_label(t.unit) + "）" : "（免费）";
    out << "  " << pad(name, 12) << " " << t.title << " " << billing << "\n";
    out << "               " << short_description(t.description) << "\n";
  }
  auto row2 = [&](const char* n, const char* a, const char* b) {
    out << "  " << pad(n, 12) << " " << a << "\n               " << b << "\n";
  };
  row2("md2zip", "Markdown 连图片打包（免费）",
       "把 Markdown 和它用到的本机图片打成一个 ZIP，换台电脑也看得到图");
  row2("md2md", "Markdown 连图导出（免费）",
       "把 Markdown 和它用到的本机图片导出成一个文件夹，拷到哪儿都看得到图");
  auto row = [&](const char* n, const char* a) { out << "  " << pad(n, 12) << " " << a << "\n"; };
  out << "\n合并与拆分（免费、纯本地）：\n\n";
  row("merge", "多份 Markdown 拼成一份（自动分页、标注来源），或多个 PDF 按顺序合并");
  row("split", "Markdown 按标题或分页标记拆；PDF 按页码、每 N 页或书签拆");
  out << "\n文件整理（免费、纯本地）：\n\n";
  row("scan", "扫描文件夹：按真实类型和大小列出文件，剔除伪装和损坏的（只读；默认只看这一层，-r 递归）");
  row("inspect", "体检 PDF 和图片：看体积由什么构成、能压缩多少；传文件夹就批量体检");
  row("compress", "给 PDF 和图片瘦身：重新压缩 PDF 里的图片、图片转 WebP，另存一份；传文件夹就批量处理");
  out << "\n内容安全（免费、纯本地）：\n\n";
  row("redact",
      "本地脱敏：检测人名和手机号、身份证等隐私信息，按映射表替换，替换后再反查一遍（--scan / --apply / "
      "--verify）");
  out << "\n字体自查（免费、纯本地）：\n\n";
  row("fonts", "列出导出 PDF 时能用的字体；--font-path <目录> 查自己带的字体能不能用上");
  out << "\n  用法: varo tools <工具名> <文件>...      例: varo tools md2pdf 报告.md\n";
  out << "  详情: varo tools info <工具名>  ·  varo tools <工具名> --help\n";
  out << "  文档: " << kDocsAddress << "\n\n";
  return 0;
}

// Lays out label and text pairs: the first line of a field carries its label, the following ones
// are indented instead.
std::string card(const std::vector<std::pair<const char*, std::vector<const char*>>>& fields) {
  std::string s;
  for (const auto& [label, lines] : fields)
    for (size_t i = 0; i < lines.size(); ++i)
      s += (i == 0 ? std::string("  ") + label + "       " : std::string(15, ' ')) + lines[i] + "\n";
  // The last newline goes, because tools_info puts its own line breaks around the card.
  if (!s.empty()) s.pop_back();
  return s;
}

// Holds the tools that task_registry lacks, keyed by the short name without "tools.". The map is
// built once, on first use.
const std::map<std::string, std::string>& fixed_cards() {
  static const std::map<std::string, std::string> c = {
      {"md2zip", card({{"名称:", {"md2zip（连图片一起打包）"}},
                       {"计费:", {"免费（纯本地）"}},
                       {"用法:", {"varo tools md2zip 笔记.md [-o 笔记.zip] [--out-dir 目录] [--json]"}},
                       {"说明:",
                        {"把一份 Markdown 和它用到的本机图片打成一个 ZIP：正文和 images/ 文件夹，",
                         "正文里的图片地址改成包里的相对路径，换台电脑、发给别人解压就能看到图。",
                         "网络图片照原样留着；拿不到的图留原地址，结果里点名"}}})},
      {"md2md", card({{"名称:", {"md2md（连图片一起导出成文件夹）"}},
                      {"计费:", {"免费（纯本地）"}},
                      {"用法:", {"varo tools md2md 笔记.md [-o 文件夹] [--out-dir 目录] [--json]"}},
                      {"说明:",
                       {"把一份 Markdown 和它用到的本机图片导出成一个文件夹：正文和 images/ 文件夹，",
                        "正文里的图片地址改成文件夹里的相对路径，整个文件夹拷到哪儿都看得到图。",
                        "网络图片照原样留着；拿不到的图留原地址，结果里点名。-o 那里已有就不写"}}})},
      {"fonts", card({{"名称:", {"fonts（字体自查）"}},
                      {"计费:", {"免费（纯本地、不联网）"}},
                      {"用法:", {"varo tools fonts [关键词] [--font-path <目录>]..."}},
                      {"说明:",
                       {"列出导出 PDF 时能用的字体，一行一个（可以接 | grep）。",
                        "和 md2pdf 用的是同一套字体，所以这里列得出的，模板里就能写。",
                        "字体不在系统里时用 --font-path <目录> 指过去（可以写多次，会扫描子文件夹），",
                        "或设环境变量 TYPST_FONT_PATHS（多个目录用 : 分隔，Windows 用 ;）。",
                        "优先级：--font-path > TYPST_FONT_PATHS > ~/.varo/fonts > 系统字体 > 内置字体"}}})},
      {"merge", card({{"名称:", {"merge（合并成一份）"}},
                      {"计费:", {"免费（纯本地）"}},
                      {"用法:",
                       {"varo tools merge 第一章.md 第二章.md -o 全书.md",
                        "varo tools merge 封面.pdf 正文.pdf -o 合订本.pdf"}},
                      {"说明:",
                       {"多份 Markdown 拼成一份（自动分页、标注来源），或多个 PDF 按顺序合并成一份。",
                        "输入要么全是 Markdown，要么全是 PDF，不能混着用"}}})},
      {"split",
       card({{"名称:", {"split（拆成多份）"}},
             {"计费:", {"免费（纯本地）"}},
             {"用法:",
              {"varo tools split 全书.md [--level 2] [--by pagebreak] -o 章节/",
               "varo tools split 大文件.pdf --pages 1-10,11-20 / --every 5 / --by bookmark -o 分册/"}},
             {"说明:",
              {"Markdown 按标题层级或分页标记拆，每一块都带上它的上级标题；",
               "PDF 按页码段、每 N 页或顶层书签拆成多份 PDF"}}})},
      {"scan",
       card(
           {{"名称:", {"scan（扫描文件夹，只读）"}},
            {"计费:", {"免费（纯本地）"}},
            {"用法:",
             {"varo tools scan [目录] [--type keynote,pdf,image] [--min-size 50MB] [-r] [--format "
              "md|csv|json | -0]"}},
            {"说明:",
             {"按真实类型和体积列出文件，自动剔除伪装和损坏的文件（比如改了后缀的其他文件）。",
              "默认只看这一层，加 -r 才往下走；--strict 真正打开每个文件校验一遍，剔除「开头像、内容坏」的。",
              "只负责找文件、不动文件，要体检或瘦身交给 inspect / compress；-0 只输出路径，交给别的命令。",
              "Windows 上可以写 %USERPROFILE% 或 ~\\Documents"}}})},
      {"inspect",
       card({{"名称:", {"inspect（体检）"}},
             {"计费:", {"免费（纯本地）"}},
             {"用法:", {"varo tools inspect <文件 | 目录> [--json] [--type ...] [--min-size 50MB] [-r]"}},
             {"说明:",
              {"看 PDF 和图片的体积由什么构成、还能压缩多少。",
               "传文件夹就逐个体检里面匹配的文件（默认只看这一层，-r 递归）"}}})},
      {"compress",
       card({{"名称:", {"compress（瘦身）"}},
             {"计费:", {"免费（纯本地）"}},
             {"用法:",
              {"varo tools compress <文件 | 目录> [-o 输出] [--quality N] [--type ...] [--min-size 50MB] "
               "[-r]"}},
             {"说明:",
              {"PDF 里的图片重新压缩成 JPEG；图片转成 WebP（长边超过 2048 像素会缩小）。",
               "另存一份，原文件不动。",
               "传文件夹就逐个瘦身里面匹配的文件（默认只看这一层，-r 递归；--report 输出处理报告）。",
               "例：varo tools compress ~/Documents --type pdf --min-size 50MB",
               "注：图片固定输出 WebP；--quality 目前只对 PDF 有效"}}})},
      {"redact",
       card({{"名称:", {"redact（本地脱敏）"}},
             {"计费:", {"免费（纯本地，不上传）"}},
             {"用法:",
              {"varo tools redact <文件.md>... [--scan | --apply --map <表> | --verify --map <表>]",
               "[--rules phone,id-card,email,bank-card,url] [--rules-file 规则.yaml] [--mask 文字] "
               "[--on-miss warn|fail|mask] [-o 输出] [--json]"}},
             {"说明:",
              {"检测人名和隐私信息（手机号、身份证、邮箱、银行卡，带校验位核对、减少误报），",
               "按你的映射表替换，替换后再反查一遍。",
               "默认 --scan 只检测（检测到返回退出码 2）；--apply 替换并另存为 "
               "`<名>_redacted.md`（有残留返回 3、不产出）；",
               "--verify 反查残留。映射表用 Markdown 表格或 YAML 写；人名、机构名这类靠映射表覆盖。"}}})},
  };
  return c;
}

// Accepts both spellings: "md2pdf" and "tools.md2pdf" lead to the same entry. Cards are tried
// first, then the registry, and an unknown name is reported on the error stream with exit code 1.
int tools_info(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  std::string typed = a.get("name").value_or("");
  if (typed.empty()) {
    // The name may also have arrived among the leftover arguments; the first of those is taken and
    // the rest ignored.
    auto extra = a.all("__extra");
    if (!extra.empty()) typed = extra.front();
  }
  std::string name = typed.rfind("tools.", 0) == 0 ? typed.substr(6) : typed;
  auto& cards = fixed_cards();
  if (auto it = cards.find(name); it != cards.end()) {
    *env.out << "\n" << it->second << "\n\n";
    return 0;
  }
  std::string id = typed.rfind("tools.", 0) == 0 ? typed : "tools." + name;
  for (const auto& t : task_registry()) {
    if (id != t.id) continue;
    std::ostream& out = *env.out;
    out << "\n  名称:       " << t.title << "\n  说明:       " << t.description << "\n";
    out << (t.unit ? "  计费:       消耗 " + billing_unit_label(t.unit) + "\n"
                   : std::string("  计费:       免费\n"));
    if (id == "tools.md2wechat") {
      out << "\n  内置色系（--style <名>，默认" << ex::palette_default().name << "）:\n";
      for (const auto& p : ex::palettes())
        out << "    " << pad(p.slug, 14) << " " << p.name << "（" << p.text << "）\n";
      out << "    自定义:        --style ./theme.json（格式照内置主题，存成本机样式：varo prefs new "
             "md2wechat <名> "
             "--file theme.json）\n";
    }
    out << "\n";
    return 0;
  }
  *env.err << "未知工具: " << typed << "\n\n可用工具列表请运行: varo tools list\n";
  return 1;
}

// ---- export runs ----

struct Member {
  std::string label, ext;  // ext empty: folder export
  ex::ExportMode mode;
};

// Compares without the dot and in lower case, so "Notes.MD" matches "md". The entries of exts must
// therefore be lower case and dotless; an empty list accepts any file.
bool has_ext(const fs::path& p, const std::vector<std::string>& exts) {
  if (exts.empty()) return true;
  std::string e = p.extension().string();
  if (!e.empty()) e = e.substr(1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(exts.begin(), exts.end(), e) != exts.end();
}

// Matches the whole name by recursion: "*" either ends here or swallows one more byte and tries
// again. Matching is by byte and case-sensitive, so "?" covers one byte and a Chinese character of
// three UTF-8 bytes needs three of them.
bool wildcard(std::string_view pat, std::string_view s) {
  if (pat.empty()) return s.empty();
  if (pat[0] == '*') return wildcard(pat.substr(1), s) || (!s.empty() && wildcard(pat, s.substr(1)));
  if (s.empty()) return false;
  return (pat[0] == '?' || pat[0] == s[0]) && wildcard(pat.substr(1), s.substr(1));
}

// Lists the regular files directly in dir, without going into subfolders. A failure to read the
// folder ends the loop and is left in ec for the caller.
std::vector<fs::path> sorted_files(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> out;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that one entry whose type cannot be read is left out without
    // ending the listing.
    std::error_code e;
    if (it->is_regular_file(e)) out.push_back(it->path());
  }
  // Directory iteration has no defined order; sorting makes a batch run the same way each time.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Expands each argument in turn, as a pattern, a folder or a file, and keeps the order of the
// arguments. Bad ones only produce a message, so the result may be empty and the caller has to
// check. Nothing removes duplicates: a file reached by two arguments appears twice.
std::vector<fs::path> collect_inputs(const std::vector<std::string>& texts,
                                     const std::vector<std::string>& exts, std::ostream& err, bool rejoin) {
  std::vector<fs::path> out;
  for (const auto& raw : rejoin ? rejoin_split_paths(texts) : texts) {
    fs::path p = ex::expand_tilde(raw);
    std::string s = p.string();
    std::error_code ec;
    // Tested before existence, so a name with "*" or "?" in it is treated as a pattern. Only the
    // last path component is matched; the folder part is taken literally.
    if (s.find_first_of("*?") != std::string::npos) {
      fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
      std::string pat = p.filename().string();
      auto files = sorted_files(dir, ec);
      if (ec) {
        err << "无效的 glob 模式 " << s << ": " << ec.message() << "\n";
        continue;
      }
      std::vector<fs::path> hit;
      for (const auto& f : files)
        if (wildcard(pat, f.filename().string()) && has_ext(f, exts))
          hit.push_back(p.parent_path().empty() ? f.filename() : f);
      if (hit.empty())
        err << "模式 " << s << " 没有匹配到文件\n";
      else
        err << "匹配 " << s << " → " << hit.size() << " 个文件\n";
      out.insert(out.end(), hit.begin(), hit.end());
    } else if (fs::is_directory(p, ec)) {
      auto files = sorted_files(p, ec);
      std::vector<fs::path> hit;
      for (const auto& f : files)
        if (has_ext(f, exts)) hit.push_back(f);
      err << "从 " << s << " 发现 " << hit.size() << " 个文件\n";
      out.insert(out.end(), hit.begin(), hit.end());
    } else if (!fs::exists(p, ec)) {
      err << "⚠ 跳过不存在的路径: " << s << "\n";
    } else if (!has_ext(p, exts)) {
      err << "跳过不匹配的文件: " << s << "\n";
    } else {
      out.push_back(p);
    }
  }
  return out;
}

namespace {

// Binary mode keeps the bytes as they are; text mode would change line endings on Windows.
std::string read_file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error("读不出样式文件 " + p.string());
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

const std::vector<std::pair<std::string, std::string>>& retired_styles() {
  static const std::vector<std::pair<std::string, std::string>> r = {{"clean", "现代简洁"},
                                                                     {"note", "彩色笔记"},
                                                                     {"academic", "学术论文"},
                                                                     {"report", "商务报告"},
                                                                     {"book", "书籍随笔"}};
  return r;
}

// A retired style name falls back to the default palette with a warning.
const ex::Palette* retired_fallback(const std::string& value, std::ostream& err) {
  // Spaces and tabs around the name are ignored: "  note " is looked up as "note", and a value of
  // blanks alone becomes empty and matches nothing.
  std::string v = value;
  size_t b = v.find_first_not_of(" \t");
  v = b == std::string::npos ? "" : v.substr(b, v.find_last_not_of(" \t") - b + 1);
  for (const auto& [slug, name] : retired_styles())
    if (v == slug || v == name) {
      err << "⚠ 「" << name << "」样式已下线，这次按默认「" << ex::palette_default().name << "」排版。\n";
      return &ex::palette_default();
    }
  return nullptr;
}

// Builds a small style sheet from theme colours. The numbers are positions in what
// theme_from_palette returns, so a change of order there changes which colour headings, borders,
// links and bold text get.
std::string palette_css(const ex::Palette& p) {
  auto t = ex::theme_from_palette(p);
  return "h1, h2, h3, h4, h5, h6 { color: " + t[1] + "; }\nh2 { border-bottom: 1px solid " + t[3] +
         "; }\na { color: " + t[8] + "; }\nstrong { color: " + t[9] +
         "; }\nblockquote { border-left: 4px solid " + t[4] + "; }\n";
}

// The result for one input. export_run fills one of output, exists, error and skipped, and it sets
// dir only beside an output that went to the export folder.
struct Report {
  std::string input;
  std::optional<std::string> output, dir, exists, error, skipped;
  bool replaced = false;
  std::vector<ex::ExportWarning> warnings;
};

// Sorts the warnings into raw HTML shown as text and everything else, and writes at most one line
// for each group. The lines are joined without a closing newline, and no warnings give an empty
// string.
std::string warning_text(const std::string& input, const std::vector<ex::ExportWarning>& ws) {
  std::vector<const ex::ExportWarning*> html, other;
  // Both lists hold pointers into ws, so they are valid only as long as the caller's vector.
  for (const auto& w : ws) (w.code == "raw_html_not_whitelisted" ? html : other).push_back(&w);
  std::vector<std::string> lines;
  if (!other.empty()) {
    std::string list;
    for (const auto* w : other) list += (list.empty() ? "" : "、") + w->src + "（" + w->reason + "）";
    lines.push_back("⚠ " + input + "：有 " + std::to_string(other.size()) +
                    " 张图没放进去，原处留了图片链接：" + list);
  }
  if (!html.empty()) {
    std::string list;
    for (const auto* w : html) list += (list.empty() ? "" : "、") + std::string("「") + w->src + "」";
    lines.push_back("⚠ " + input + "：有 " + std::to_string(html.size()) + " 处 HTML 原样显示成了文字：" +
                    list);
  }
  std::string s;
  for (const auto& l : lines) s += (s.empty() ? "" : "\n") + l;
  return s;
}

// Absent values are written as null instead of being left out, so each line has the same keys; the
// ordered JSON type keeps them in the order assigned here.
ojson report_json(const Report& r) {
  auto opt = [](const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); };
  ojson j;
  j["input"] = r.input;
  j["output"] = opt(r.output);
  j["dir"] = opt(r.dir);
  j["exists"] = opt(r.exists);
  j["replaced"] = r.replaced;
  j["error"] = opt(r.error);
  j["skipped"] = opt(r.skipped);
  ojson w = ojson::array();
  for (const auto& x : r.warnings) w.push_back({{"src", x.src}, {"reason", x.reason}, {"detail", x.detail}});
  j["warnings"] = std::move(w);
  return j;
}

// Rebuilds the typed command from the parsed arguments, for the hint on replacing an existing
// file. Inputs come first, then the options in the order recorded in given.
std::string hint_command(const Cli& cli) {
  std::vector<std::string> argv = {"varo", "tools"};
  const auto& a = cli.command->args;
  argv.push_back(a.sub());
  for (const auto& v : a.all("inputs")) argv.push_back(v);
  for (const auto& id : a.given) {
    if (id == "inputs" || id == "replace" || id == "__extra") continue;
    std::string name = id;
    // Parsed ids use underscores where the command line has hyphens: out_dir turns into --out-dir.
    std::replace(name.begin(), name.end(), '_', '-');
    auto vals = a.all(id);
    // Flags are recognised by their value, since only "true" is stored for them; they are printed
    // without a value.
    bool is_flag = !vals.empty() &&
                   std::all_of(vals.begin(), vals.end(), [](const std::string& v) { return v == "true"; });
    if (is_flag) {
      argv.push_back("--" + name);
    } else {
      // A repeatable option is written once per value, as in --font-path a --font-path b.
      for (const auto& v : vals) {
        argv.push_back(name == "output" ? "-o" : "--" + name);
        argv.push_back(v);
      }
    }
  }
  return ex::replace_hint_command(argv);
}

// Works in three steps: plan a landing for each input, convert on worker threads, then commit and
// report on the calling thread. Targets are not touched before the last step, so a failed
// conversion leaves an existing file as it was.
int export_run(Cli& cli, const DispatchEnv& env, const Member& m, const ex::ExportOptions& options) {
  auto& a = cli.command->args;
  std::ostream& err = *env.err;
  bool json = cli.json_anywhere || a.flag("json");
  bool replace = a.flag("replace");
  std::vector<std::string> texts = a.all("inputs");
  for (const auto& x : a.all("__extra")) texts.push_back(x);
  static const std::vector<std::string> kExts = {"md", "txt", "mdx", "markdown"};
  auto inputs = collect_inputs(texts, kExts, err);
  size_t n = inputs.size();
  if (n == 0) throw Error("没有可转换的 Markdown 文件（检查路径 / glob 是否匹配）");
  auto out_path = a.get("output");
  // One output path cannot serve several inputs, so this is refused before anything is planned.
  if (n > 1 && out_path)
    throw Error(
        "批量转换（" + std::to_string(n) +
        " 个文件）时不支持用 -o 指定单一输出路径；请省略 -o，产物会放进导出位置（varo config "
        "export-dir；只这一次换个文件夹用 --out-dir）。如需把多个 Markdown 合并为单个文档，见 issue #1107。");
  // Set exactly when there is no -o; the planning loop relies on that when it dereferences it.
  std::optional<fs::path> folder;
  if (!out_path) {
    std::optional<fs::path> od;
    if (auto d = a.get("out_dir")) od = ex::expand_tilde(*d);
    folder = ex::resolve_out_dir(od);
  } else if (a.has("out_dir")) {
    throw Error("-o 与 --out-dir 只能给一个");
  }
  // Taken once, so that all files of a batch carry the same time in their names even if the run is
  // long.
  std::string tag = ex::export_time_tag();
  // Shared by the whole planning loop, which lets a later input find out that an earlier one
  // already claimed its target.
  ex::LandingClaims claims;
  bool file_member = !m.ext.empty();
  std::vector<std::optional<ex::ExportLanding>> plans(n);
  std::vector<std::optional<std::string>> plan_errors(n);
  for (size_t i = 0; i < n; ++i) {
    try {
      if (out_path) {
        fs::path o = ex::expand_tilde(*out_path);
        plans[i] =
            file_member ? ex::land_at_file(o, replace, claims) : ex::land_at_folder(o, replace, claims);
      } else {
        plans[i] = file_member ? ex::land_stamped_file(inputs[i], *folder, m.ext, tag, claims)
                               : ex::land_stamped_folder(inputs[i], *folder, tag, claims);
      }
    } catch (const Error& e) {
      // The error stays with its own input; the others are still planned and converted.
      plan_errors[i] = e.alternate();
    }
  }
  // Inputs whose plan failed, or whose plan has no temporary path, need no conversion and go
  // straight to the report.
  std::vector<size_t> work;
  for (size_t i = 0; i < n; ++i)
    if (plans[i] && plans[i]->temp) work.push_back(i);
  // One lane per file up to four: 1 file gives 1, 3 give 3 and 20 give 4.
  size_t lanes = std::max<size_t>(1, std::min<size_t>(n, 4));
  if (n > 1)
    err << "\n📄 批量转换 " << n << " 个文件为 " << m.label << "（" << lanes << " 路并发）\n";
  else if (!work.empty())
    err << "正在转换为 " << m.label << ": " << inputs[0].string() << "\n";
  err.flush();

  struct Outcome {
    std::optional<ex::ExportResult> result;
    std::optional<std::string> error, skipped;
  };
  // One slot per input, sized before the threads start. A worker writes only to the slot of the
  // index it claimed, so no lock is needed.
  std::vector<Outcome> outcomes(n);
  RunEvents events(*env.out, err, json, false);
  ProgressCounter counter;
  counter.total = n;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t k; (k = next++) < work.size();) {
      size_t i = work[k];
      try {
        // The result goes to the plan's temporary path; landing_commit brings it to the target
        // later.
        outcomes[i].result = ex::export_markdown(m.mode, inputs[i], *plans[i]->temp, options);
        if (n > 1)
          batch_print_ok(
              events, counter,
              inputs[i].filename().string() + " (" + ex::size_kb_mb(outcomes[i].result->size) + ")");
      } catch (const ex::OriginalPageSkip& s) {
        // A skip has its own slot because it is not a failure: it does not count towards the
        // exception at the end.
        outcomes[i].skipped = s.reason();
        if (n > 1)
          events.err_line("  ⏭ [" + std::to_string(++counter.done) + "/" + std::to_string(counter.total) +
                          "] " + inputs[i].filename().string() + " — " + s.what());
      } catch (const Error& e) {
        outcomes[i].error = e.alternate();
        if (n > 1) batch_print_failed(events, counter, inputs[i].filename().string(), e.alternate());
      } catch (const std::exception& e) {
        // An exception that left a thread function would end the process, so other standard
        // exceptions are also turned into an error of this one file.
        outcomes[i].error = e.what();
        if (n > 1) batch_print_failed(events, counter, inputs[i].filename().string(), e.what());
      }
    }
  };
  // A single file runs on the calling thread, with no need to start another.
  if (work.size() == 1) {
    worker();
  } else if (!work.empty()) {
    std::vector<std::thread> threads;
    // Sized by the work that is left: with ten inputs of which two can be converted, two threads
    // start.
    for (size_t t = 0; t < std::min(lanes, work.size()); ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
  }

  size_t failed = 0;
  bool left_alone = false;
  // Runs after the join and in input order, so the report does not depend on which conversion
  // finished first.
  for (size_t i = 0; i < n; ++i) {
    Report r;
    r.input = inputs[i].string();
    // Must be tested first: when planning failed, plans[i] is empty and the branches below
    // dereference it.
    if (plan_errors[i]) {
      r.error = plan_errors[i];
    } else if (plans[i]->kind == ex::ExportLanding::Exists) {
      r.exists = plans[i]->target.string();
      left_alone = true;
    } else if (plans[i]->kind == ex::ExportLanding::ClaimedInBatch) {
      r.error = "同一批里已有一份要导出到 " + plans[i]->target.string();
    } else if (outcomes[i].skipped) {
      // A plan that will not be committed has to be discarded, or its temporary output would stay
      // behind. The error and no-result branches do the same.
      ex::landing_discard(*plans[i]);
      r.skipped = outcomes[i].skipped;
    } else if (outcomes[i].error) {
      ex::landing_discard(*plans[i]);
      r.error = outcomes[i].error;
    } else if (!outcomes[i].result) {
      ex::landing_discard(*plans[i]);
      r.error = "转换没有结果";
    } else {
      try {
        auto o = ex::landing_commit(*plans[i]);
        // The target was free at planning time but appeared during the conversion. It is left
        // alone and reported like one that existed from the start.
        if (o == ex::LandOutcome::TakenMeanwhile) {
          r.exists = plans[i]->target.string();
          left_alone = true;
        } else {
          r.output = plans[i]->target.string();
          r.replaced = o == ex::LandOutcome::Replaced;
          if (folder) r.dir = folder->string();
          r.warnings = outcomes[i].result->warnings;
          if (!json) {
            if (n == 1)
              err << "  已保存: " << *r.output << " (" << ex::size_kb_mb(outcomes[i].result->size) << ")\n";
            if (!r.warnings.empty()) err << warning_text(r.input, r.warnings) << "\n";
          }
        }
      } catch (const Error& e) {
        r.error = e.alternate();
      }
    }
    // A target that already exists counts as failed, as does one claimed twice in the batch; a
    // skipped input does not.
    if (!r.output && !r.skipped) ++failed;
    if (json) {
      *env.out << report_json(r).dump() << "\n";
    } else if (r.skipped) {
      if (n == 1) err << r.input << "：" << ex::original_skip_text(*r.skipped) << "\n";
    } else if (r.error) {
      err << "✗ " << r.input << "：" << *r.error << "\n";
    } else if (r.exists) {
      err << "✗ 已有 " << *r.exists << "，没有覆盖\n";
    }
  }
  env.out->flush();
  // In JSON mode the outcome of each file is in its own line, so the exit code stays 0 and no
  // summary error is thrown.
  if (json) return 0;
  if (left_alone) {
    // Only file targets can be replaced; for a folder the hint is to choose another path.
    if (file_member)
      err << "要替换（旧的先移到回收站，可找回）：`" << hint_command(cli) << "`\n";
    else
      err << "文件夹不替换：换一个 -o 路径，或不给 -o（放进导出位置、名字带导出时间）\n";
  }
  if (failed > 0) throw Error(std::to_string(failed) + "/" + std::to_string(n) + " 个文件没有导出");
  return 0;
}

// An unusable value is treated like a missing one: "3" gives 3, "abc" gives nothing. Both
// exceptions of stoll derive from logic_error, so one handler covers them.
std::optional<long long> toc_depth_of(const CommandArgs& a) {
  auto d = a.get("toc_depth");
  if (!d) return std::nullopt;
  try {
    return std::stoll(*d);
  } catch (const std::logic_error&) {
    // Not a number, or out of range.
    return std::nullopt;
  }
}

// A style saved on this computer under that name (`varo prefs new`), which
// wins over a built-in palette of the same name.
std::optional<std::string> saved_style(prefs::PrefKind kind, const std::string& v, std::ostream& err) {
  // Something that looks like a path is not searched for as a saved name; the caller goes on to
  // try it as a file.
  if (preset_looks_like_path(v)) return std::nullopt;
  return prefs::find_local_preset(kind, v, err);
}

// A style name saved nowhere here: the web's style of that name, unless the
// name is a retired style's, which falls back to the default palette.
std::optional<std::string> web_style_or_retired(const std::string& name, const std::string& tool,
                                                std::ostream& err) {
  // The web is asked first, so a style saved there under a retired name still wins. If the name is
  // not a retired one, the web lookup's own error is passed on.
  try {
    return web_preset_by_name(name, tool, "style");
  } catch (const Error&) {
    if (retired_fallback(name, err)) return std::nullopt;
    throw;
  }
}

// `--style` of the HTML and EPUB exports: "@<id>" of a style saved on the
// web, a file or piped text, else a name: saved here first, then a built-in
// palette, then a style saved on the web under that name. Nothing means the
// tool's default style.
std::optional<std::string> css_style(const CommandArgs& a, const DispatchEnv& env, prefs::PrefKind kind,
                                     const std::string& tool) {
  auto v = a.get("style");
  if (!v) return std::nullopt;
  PresetRef ref = parse_preset_ref(*v, env.in);
  switch (ref.form) {
    case PresetRef::Form::Archive:
      return fetch_archived_preset(tool, "style", ref.text);
    case PresetRef::Form::Inline:
      return ref.text;
    case PresetRef::Form::Name:
      break;
  }
  // Checked before the saved styles, so a style saved under the name "default" is not reached from
  // here.
  if (ref.text == "default") return std::nullopt;
  if (auto saved = prefs::find_local_preset(kind, ref.text, *env.err)) return saved;
  // The palette "mohei" returns nothing, which selects the tool's default style; other palettes
  // are turned into CSS.
  if (const auto* p = ex::palette_find(ref.text))
    return p->slug == "mohei" ? std::nullopt : std::optional(palette_css(*p));
  return web_style_or_retired(ref.text, tool, *env.err);
}

// `--style` of the WeChat export: the same language, where a text is a
// WeChat style's JSON configuration and a palette gives its WeChat theme;
// "default" is a name like any other.
std::optional<ex::WechatStyle> wechat_style(const std::string& v, const DispatchEnv& env) {
  PresetRef ref = parse_preset_ref(v, env.in);
  switch (ref.form) {
    case PresetRef::Form::Archive:
      return ex::wechat_style_from_config(fetch_archived_preset("md2wechat", "style", ref.text));
    case PresetRef::Form::Inline:
      return ex::wechat_style_from_config(ref.text);
    case PresetRef::Form::Name:
      break;
  }
  // Saved styles come before palettes, so a local style may take over a built-in name.
  if (auto saved = prefs::find_local_preset(prefs::PrefKind::Md2wechat, ref.text, *env.err))
    return ex::wechat_style_from_config(*saved);
  if (const ex::Palette* p = ex::palette_find(ref.text))
    return ex::wechat_style_from_theme(ex::theme_from_palette(*p));
  if (auto web = web_style_or_retired(ref.text, "md2wechat", *env.err))
    return ex::wechat_style_from_config(*web);
  // Reached when the name was a retired one: the warning is already out and the default palette
  // takes its place.
  return ex::wechat_style_from_theme(ex::theme_from_palette(ex::palette_default()));
}

// `--style list` of the HTML, EPUB and WeChat exports: what the value can
// name. Nothing is exported.
int style_list(ex::ExportMode mode, const DispatchEnv& env) {
  std::ostream& out = *env.out;
  // The WeChat export has a listing of its own; the code below serves HTML and EPUB only.
  if (mode == ex::ExportMode::Wechat) return preset_list("md2wechat", "style", "公众号样式", out, *env.err);
  bool html = mode == ex::ExportMode::Html;
  const std::string tool = html ? "md2html" : "md2epub";
  local_presets_print(html ? prefs::PrefKind::Md2html : prefs::PrefKind::Md2epub, "--style", "", out,
                      *env.err);
  out << "\n" << tool << " 内置色系（离线可用，`--style <色系名或 slug>`）：\n\n";
  for (const auto& p : ex::palettes())
    out << fmt::format("  {:<10} {} \x1b[2m— {}\x1b[0m\n", p.slug, p.name, p.description);
  cloud_presets_print_or_note(tool, "style", html ? "网页样式" : "电子书样式", out, *env.err);
  return 0;
}

// Turns the arguments of one export format into options and a Member, then hands both to
// export_run. Options that a format does not read here have no effect on it.
int run_member(Cli& cli, const DispatchEnv& env, ex::ExportMode mode) {
  auto& a = cli.command->args;
  // Handled before any input is looked at, so listing styles works without naming a file.
  if (auto v = a.get("style");
      v && *v == "list" &&
      (mode == ex::ExportMode::Html || mode == ex::ExportMode::Epub || mode == ex::ExportMode::Wechat))
    return style_list(mode, env);
  ex::ExportOptions o;
  o.allow_loopback = loopback_targets_allowed();
  Member m{"", "", mode};
  switch (mode) {
    case ex::ExportMode::Html:
      // The original page keeps its own look, so this branch leaves before style and table of
      // contents are read.
      if (a.flag("original")) {
        m = {"原件网页", "html", mode};
        o.original_page = true;
        break;
      }
      m = {"HTML", "html", mode};
      o.css = css_style(a, env, prefs::PrefKind::Md2html, "md2html");
      // --no-toc wins when both flags are given, and without --toc there is no table of contents.
      o.toc = a.flag("toc") && !a.flag("no_toc");
      o.toc_depth = toc_depth_of(a);
      break;
    case ex::ExportMode::Epub:
      m = {"EPUB", "epub", mode};
      o.css = css_style(a, env, prefs::PrefKind::Md2epub, "md2epub");
      o.toc_depth = toc_depth_of(a);
      break;
    case ex::ExportMode::Wechat: {
      m = {"公众号 HTML", "html", mode};
      if (auto v = a.get("style")) o.wechat = wechat_style(*v, env);
      break;
    }
    case ex::ExportMode::Docx:
      m = {"DOCX", "docx", mode};
      if (auto bib = a.get("bib")) o.bib = ex::expand_tilde(*bib);
      o.bib_style = a.get("bib_style");
      o.bib_full = a.flag("bib_full");
      break;
    case ex::ExportMode::Zip:
      m = {"ZIP", "zip", mode};
      break;
    case ex::ExportMode::Folder:
      // The empty extension is what makes export_run plan a folder instead of a file.
      m = {"文件夹", "", mode};
      break;
    case ex::ExportMode::Pdf:
      m = {"PDF", "pdf", mode};
      break;
  }
  return export_run(cli, env, m, o);
}

int run_md2pdf(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  std::ostream& err = *env.err;
  auto style = a.get("style");
  // "list" and "new" are reserved words here: they print text and return before anything is
  // exported, so a style with one of these names cannot be chosen.
  if (style && *style == "list") {
    *env.out << typst::md2pdf_style_list_text();
    local_presets_print(prefs::PrefKind::Md2pdf, "--style", "", *env.out, err);
    cloud_presets_print_or_note("md2pdf", "style", "排版样式", *env.out, err);
    return 0;
  }
  if (style && *style == "new") {
    *env.out << typst::md2pdf_style_new_text();
    return 0;
  }
  ex::ExportOptions o;
  auto& req = o.pdf;
  // A missing --notes counts as "footnote", so --notes-group without --notes endnote gets a
  // warning and is dropped.
  if (a.has("notes_group") && a.get("notes").value_or("footnote") != "endnote")
    err << "⚠ --notes-group 仅在 --notes endnote 下生效，已忽略\n";
  else if (auto g = a.get("notes_group"))
    req.notes_group = std::stoll(*g);
  req.endnotes = a.get("notes").value_or("footnote") == "endnote";
  // Keeps the values that are folders and warns about the rest; a mistyped folder does not stop
  // the export.
  auto keep_dirs = [&](const std::vector<std::string>& vals, const char* opt) {
    std::vector<fs::path> out;
    for (const auto& v : vals) {
      fs::path p = ex::expand_tilde(v);
      std::error_code ec;
      if (fs::is_directory(p, ec))
        out.push_back(p);
      else
        err << "⚠ " << opt << " 不是目录，已忽略: " << v << "\n";
    }
    return out;
  };
  if (!a.flag("no_style_assets")) {
    req.asset_dirs = keep_dirs(a.all("asset_dir"), "--asset-dir");
    // Piped text ("-") and web ids ("@...") have no folder of their own, so they add no place to
    // look for assets.
    if (style && *style != "-" && (*style)[0] != '@') {
      fs::path sp(*style);
      std::string ext = sp.extension().string();
      static const std::set<std::string> kinds = {".typ",  ".css",  ".scss", ".txt", ".md",
                                                  ".json", ".yaml", ".yml",  ".html"};
      // Guesses whether the value is a file: it needs an extension, and then either a slash or one
      // of the known kinds. "theme.typ" and "styles/my.look" pass, "my.look" does not. Making the
      // path absolute first gives a bare file name the current folder as its parent.
      if (!ext.empty() && (style->find_first_of("/\\") != std::string::npos || kinds.count(ext)))
        req.asset_dirs.push_back(fs::absolute(sp).parent_path());
    }
  }
  req.font_paths = keep_dirs(a.all("font_path"), "--font-path");
  // A lone "@" carries no id and goes on to the name lookups below.
  if (style && style->size() > 1 && (*style)[0] == '@') {
    req.style = fetch_archived_preset("md2pdf", "style", style->substr(1));
  } else if (style && *style != "default") {
    // The order decides who wins when names clash: a style saved here, a built-in palette, a file
    // on disk, then the web.
    if (auto saved = saved_style(prefs::PrefKind::Md2pdf, *style, err)) {
      req.style = std::move(*saved);
    } else if (const auto* p = ex::palette_find(*style)) {
      req.style = typst::palette_typst_style(p->slug);
    } else if (fs::path f = ex::expand_tilde(*style); fs::is_regular_file(f)) {
      req.style = read_file_text(f);
    } else if (!preset_looks_like_path(*style)) {
      // Last, a style saved on the web by that name; a retired style's name
      // that is not there falls back to the default.
      try {
        req.style = web_preset_by_name(*style, "md2pdf", "style");
      } catch (const Error&) {
        // req.style stays unset for a retired name, which gives the default layout; for any other
        // name the web error goes on to the caller.
        if (!retired_fallback(*style, err)) throw;
      }
    } else if (!retired_fallback(*style, err)) {
      throw Error("找不到样式「" + *style + "」：varo tools md2pdf --style list 列出内置色系");
    }
  }
  // --no-toc beats --toc; with neither flag the choice is left to the automatic mode.
  req.toc = a.flag("no_toc") ? ex::PdfTocMode::Off
            : a.flag("toc")  ? ex::PdfTocMode::On
                             : ex::PdfTocMode::Automatic;
  req.toc_depth = toc_depth_of(a);
  req.toc_exclude = a.get("toc_exclude");
  req.no_figure_caption = a.flag("no_figure_caption");
  req.bleed = a.get("bleed");
  req.pdf_standard = a.get("pdf_standard");
  req.bib = a.get("bib");
  req.bib_style = a.get("bib_style");
  req.bib_full = a.flag("bib_full");
  req.no_remote_images = a.flag("no_remote_images");
  return export_run(cli, env, Member{"PDF", "pdf", ex::ExportMode::Pdf}, o);
}

// The formulas of one Markdown file as pictures, for a view that shows the
// text but cannot typeset TeX.
int tools_formulas(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  const fs::path input = ex::expand_tilde(a.get("input").value_or(""));
  // Without --out-dir the pictures go into "_formulas" beside the input. The path is made absolute
  // and tidied because it is also printed in the result.
  const fs::path folder =
      fs::absolute(a.get("out_dir") ? ex::expand_tilde(*a.get("out_dir")) : input.parent_path() / "_formulas")
          .lexically_normal();
  typst::FormulaLook look;
  auto color = typst::formula_color_parse(a.get("color").value_or("000000"));
  if (!color) throw Error("--color 要写六位十六进制颜色，如 23201b：" + a.get("color").value_or(""));
  look.color = *color;
  auto background = typst::formula_color_parse(a.get("background").value_or("ffffff"));
  if (!background)
    throw Error("--background 要写六位十六进制颜色，如 f5f2ec：" + a.get("background").value_or(""));
  look.background = *background;
  try {
    look.size_pt = std::stod(a.get("size").value_or("11"));
  } catch (const std::exception&) {
    // Text that is no number becomes 0, which the range check below refuses with the same message
    // as a size out of range.
    look.size_pt = 0;
  }
  // Written as a negated range so that NaN is refused too: stod accepts "nan", and each comparison
  // with it is false.
  if (!(look.size_pt >= 4 && look.size_pt <= 72))
    throw Error("--size 要在 4 到 72 磅之间：" + a.get("size").value_or(""));
  auto text = platform::read_file_if_exists(input);
  if (!text) throw Error("读不到这个文件：" + input.string());
  const auto pictures = typst::formula_pictures(typst::markdown_formulas(*text), folder, look);
  size_t drawn = 0;
  // Counts formulas that have a picture; the exit code at the end depends on it.
  for (const auto& p : pictures) drawn += p.picture ? 1 : 0;
  if (a.flag("json")) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : pictures) {
      nlohmann::json o{{"tex", p.formula.tex}, {"display", p.formula.display}};
      if (p.picture) {
        o["picture"] = p.picture->string();
        o["width"] = p.width;
        o["height"] = p.height;
      } else {
        // A failed formula stays in the list with a null picture and its error, so the entries
        // still match the formulas returned.
        o["picture"] = nullptr;
        o["error"] = p.error;
      }
      list.push_back(std::move(o));
    }
    *env.out
        << nlohmann::json{{"input", input.string()}, {"folder", folder.string()}, {"formulas", list}}.dump()
        << "\n";
  } else {
    *env.out << fmt::format("公式 {} 个，画成图片 {} 个：{}\n", pictures.size(), drawn, folder.string());
    for (const auto& p : pictures)
      if (!p.picture) {
        // Puts back the delimiters the formula had in the text, so that it can be found there.
        const char* mark = p.formula.display ? "$$" : "$";
        *env.out << "  ✗ " << mark << p.formula.tex << mark << "：" << p.error << "\n";
      }
  }
  // A formula typst cannot draw is named above and stays text where it is
  // shown; the run fails only when none could be drawn.
  return drawn == 0 && !pictures.empty() ? 1 : 0;
}

int tools_fonts(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  std::vector<fs::path> dirs;
  for (const auto& v : a.all("font_path")) {
    fs::path p = ex::expand_tilde(v);
    std::error_code ec;
    // A path that is no folder is named and left out; the listing goes on with the others.
    if (fs::is_directory(p, ec))
      dirs.push_back(p);
    else
      *env.err << "⚠ --font-path 不是目录，已忽略: " << v << "\n";
  }
  const auto listing = typst::tools_fonts_listing(dirs, a.get("filter"));
  *env.out << listing.out;
  *env.err << listing.err;
  return 0;
}

}  // namespace

// Connects subcommand names to their handlers. It has to run before a command is dispatched, and a
// new tool becomes callable by a line here; appearing in the list or the info cards needs separate
// entries.
void tools_install() {
  set_subcommand_handler(CommandKind::Tools, "list", tools_list);
  set_subcommand_handler(CommandKind::Tools, "info", tools_info);
  set_subcommand_handler(CommandKind::Tools, "lint", tools_lint);
  set_subcommand_handler(CommandKind::Tools, "t2s", tools_t2s);
  set_subcommand_handler(CommandKind::Tools, "translate", tools_translate);
  set_subcommand_handler(CommandKind::Tools, "improve", tools_improve);
  set_subcommand_handler(CommandKind::Tools, "summarize", tools_summarize);
  // The dispatcher hands only `batch --translate` / `--improve` to this one.
  set_command_handler(CommandKind::Batch, batch_ai_text);
  set_subcommand_handler(CommandKind::Tools, "hotwords", tools_hotwords);
  aitext::hotwords_task_install();
  set_subcommand_handler(CommandKind::Tools, "md2pdf", run_md2pdf);
  set_subcommand_handler(CommandKind::Tools, "fonts", tools_fonts);
  set_subcommand_handler(CommandKind::Tools, "formulas", tools_formulas);
  set_subcommand_handler(CommandKind::Tools, "merge", tools_merge);
  set_subcommand_handler(CommandKind::Tools, "split", tools_split);
  set_subcommand_handler(CommandKind::Tools, "scan", tools_scan);
  set_subcommand_handler(CommandKind::Tools, "inspect", tools_inspect);
  set_subcommand_handler(CommandKind::Tools, "compress", tools_compress);
  set_subcommand_handler(CommandKind::Tools, "redact", tools_redact);
  set_subcommand_handler(CommandKind::Tools, "screenshot", tools_screenshot);
  set_subcommand_handler(CommandKind::Tools, "download", tools_download);
  // Makes one handler per export format out of run_member. The mode is captured by value, because
  // the handlers are called after this function has returned.
  auto member = [](ex::ExportMode mode) {
    return [mode](Cli& cli, const DispatchEnv& env) { return run_member(cli, env, mode); };
  };
  set_subcommand_handler(CommandKind::Tools, "md2html", member(ex::ExportMode::Html));
  set_subcommand_handler(CommandKind::Tools, "md2epub", member(ex::ExportMode::Epub));
  set_subcommand_handler(CommandKind::Tools, "md2wechat", member(ex::ExportMode::Wechat));
  set_subcommand_handler(CommandKind::Tools, "md2docx", member(ex::ExportMode::Docx));
  set_subcommand_handler(CommandKind::Tools, "md2zip", member(ex::ExportMode::Zip));
  set_subcommand_handler(CommandKind::Tools, "md2md", member(ex::ExportMode::Folder));
}

}  // namespace varo::cli
