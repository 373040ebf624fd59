/*
 * Cleans numbered OCR pages and joins them into one Markdown document. The command reads the input
 * pages into a map by page number, strips page numbers, finds repeated first lines over the whole
 * set, then cleans and writes each page to the output folder. From there on the folder's files
 * carry the data: the optional formatter and the optional proofreading change them in place, and
 * the merge reads them back last. The merge carries a block state from page to page to decide how
 * each is attached. Proofreading runs one job per page, with the outcome and the first write
 * failure shared under a mutex.
 */
#include "cli/commands/postprocess.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "cli/convert/retry.h"
#include "cli/dispatch/dispatch.h"
#include "core/account/cloud.h"
#include "core/cloud/http_client.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/items/item_record.h"
#include "core/items/text_util.h"
#include "core/lint/unicode.h"
#include "core/pdf/markdown_cleanup.h"
#include "core/text/base64.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/run.h"
#include "libs/textkit/utf8.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;

// The lines are views, so `text` must outlive them. There is one more line than there are "\n", so
// "a\n" gives "a" and "", and empty text gives one empty line; front() on the result is therefore
// valid.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  for (;;) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

std::string trimmed(std::string_view s) { return std::string(lint::trim_unicode(s)); }

// Counts code points by leaving out UTF-8 continuation bytes (10xxxxxx): "第一章" is nine bytes and
// three characters.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Heading marks, emphasis marks and every blank dropped.
std::string header_normalise(std::string_view line) {
  std::string s(line);
  // Six marks at most, as in Markdown: of "####### Titl" the seventh stays and the result is
  // "#Titl".
  size_t hashes = 0;
  while (hashes < s.size() && hashes < 6 && s[hashes] == '#') ++hashes;
  if (hashes >= 1) {
    size_t end = hashes;
    // The blanks after the mark (\s of the pattern: Unicode white space).
    while (end < s.size()) {
      size_t i = end;
      const char32_t c = items::utf8_next(s, i);
      if (!items::is_unicode_space(c)) break;
      end = i;
    }
    s.erase(0, end);
  }
  std::string out;
  // Asterisks go wherever they stand, not only in pairs, so "## **Title**" and "Title" both end as
  // "Title".
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '*') {
      i += (i + 1 < s.size() && s[i + 1] == '*') ? 2 : 1;
      continue;
    }
    size_t start = i;
    const char32_t c = items::utf8_next(s, i);
    if (!items::is_unicode_space(c)) out.append(s, start, i - start);
  }
  return out;
}

bool ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool table_row(std::string_view line) {
  const std::string t = trimmed(line);
  return !t.empty() && t.front() == '|' && t.back() == '|';
}

// Only `hay` is lowered, so `needle` must be given in lower case. Matches do not overlap.
size_t occurrences(std::string_view hay, std::string_view needle) {
  std::string h(hay);
  for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t n = 0;
  for (size_t at = h.find(needle); at != std::string::npos; at = h.find(needle, at + needle.size())) ++n;
  return n;
}

// ">" counts as an end too, so that running text is not joined onto a line closing with a tag or
// comment.
bool ends_sentence(const std::string& line) {
  for (const char* end : {".", "!", "?", "。", "！", "？", ":", "：", ";", "；", ">"})
    if (line.size() >= std::strlen(end) &&
        line.compare(line.size() - std::strlen(end), std::string::npos, end) == 0)
      return true;
  return false;
}

// Digits open a block only with ". " after them: "1. 第一项" is a list item, while "2024 年" is plain
// text that may continue a sentence.
bool starts_block(const std::string& line) {
  for (const char* start : {"#", "|", "```", "---", "<", "- ", "* ", "+ "})
    if (line.rfind(start, 0) == 0) return true;
  size_t d = 0;
  while (d < line.size() && line[d] >= '0' && line[d] <= '9') ++d;
  return d > 0 && line.compare(d, 2, ". ") == 0;
}

// What the text is inside of at the end of a page. The next page is attached accordingly, so a
// block split by a page break is not cut by a marker or blank line.
enum BlockState { Normal = 0, HtmlTable = 1, TableRow = 2, Math = 3, Code = 4 };

// The state after `page`, given the state it starts in. Pages have to be scanned in order, each
// with the result of the one before.
BlockState scan_state(std::string_view page, BlockState state) {
  // A page that starts inside a table already has one open, so a lone "</table>" on it brings the
  // depth back to 0.
  long depth = state == HtmlTable ? 1 : 0;
  for (auto raw : split_lines(page)) {
    const std::string line = trimmed(raw);
    // Within a formula or code only the closing mark matters; a "<table" or "|" there is content
    // and must not change the state.
    if (state == Math) {
      if (line == "$$") state = Normal;
      continue;
    }
    if (state == Code) {
      if (line.rfind("```", 0) == 0) state = Normal;
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      state = Code;
      continue;
    }
    if (line == "$$") {
      state = Math;
      continue;
    }
    const BlockState before = state;
    depth +=
        static_cast<long>(occurrences(line, "<table")) - static_cast<long>(occurrences(line, "</table>"));
    // More closings than openings: the surplus is dropped, or a later "<table" would only bring
    // the depth back to 0 and go unseen.
    if (depth < 0) {
      depth = 0;
      state = Normal;
    } else if (depth > 0) {
      state = HtmlTable;
    } else {
      // Depth 0 after HtmlTable means this line closed the table. Otherwise the line alone
      // decides, so a plain line after a "|" row ends the Markdown table.
      state = before == HtmlTable ? Normal : table_row(line) ? TableRow : Normal;
    }
  }
  return state;
}

void trim_trailing_newlines(std::string& s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
}

// The directory gives the files in no set order: callers sort them or put them into a map. Names
// that are not "page-<n>.md" are passed over, "_merged.md" among them.
std::vector<std::pair<uint32_t, fs::path>> page_files(const fs::path& folder) {
  std::vector<std::pair<uint32_t, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format("无法读取输入目录: {}", folder.string()));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw Error(ec.message()).wrap(fmt::format("无法读取输入目录: {}", folder.string()));
    if (auto n = page_file_number(it->path().filename().string())) out.emplace_back(*n, it->path());
  }
  return out;
}

// Turns the system error into an Error that names the file; write_page does the same for writing.
std::string read_page(const fs::path& p) {
  try {
    return platform::read_file(p);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap(fmt::format("无法读取: {}", p.string()));
  }
}

void write_page(const fs::path& p, const std::string& text) {
  try {
    platform::write_replace(p, text);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap(fmt::format("无法写入: {}", p.string()));
  }
}

// The outside formatter, when installed; true when it ran and exited 0.
bool formatter_run(const fs::path& folder) {
  // PATH is searched first, then Cargo's folder under the home directory. Failing to find, start
  // or finish the program yields false, which costs the caller only a summary line.
  std::optional<fs::path> program;
  if (auto found = platform::find_program("rumdl")) program = *found;
  if (!program) {
    const char* home = std::getenv("HOME");
    if (home && fs::exists(fs::path(home) / ".cargo/bin/rumdl"))
      program = fs::path(home) / ".cargo/bin/rumdl";
  }
  if (!program) {
    spdlog::debug("rumdl 未安装，跳过 Markdown 格式化");
    return false;
  }
  spdlog::debug("运行 rumdl fmt ...");
  // A formatter that hangs is ended after a long wait rather than holding
  // the command for ever; that run counts as not formatted.
  const platform::ProgramRun run = platform::run_program(
      {program->string(), "fmt", "--config", (folder / ".rumdl.toml").string(), folder.string()},
      std::chrono::minutes(10));
  if (!run.started) return false;
  if (run.exit_code == 0 && !run.timed_out) {
    spdlog::debug("rumdl fmt 完成");
    return true;
  }
  spdlog::debug("rumdl fmt 退出码: {}", run.exit_code);
  return false;
}

int postprocess_command(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const fs::path input(a.get("input_dir").value_or("cloud-ocr-output"));
  const fs::path output(a.get("output_dir").value_or("cloud-ocr-clean"));
  out << "输入目录: " << input.string() << "\n输出目录: " << output.string() << "\n";
  // An absent or unknown value falls through to Leading, the same as "top".
  const std::string strip = a.get("strip_page_numbers").value_or("top");
  const PageNumberPosition position = strip == "bottom" ? PageNumberPosition::Trailing
                                      : strip == "both" ? PageNumberPosition::Both
                                      : strip == "none" ? PageNumberPosition::None
                                                        : PageNumberPosition::Leading;
  std::error_code ec;
  fs::create_directories(output, ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format("无法创建输出目录: {}", output.string()));

  // Keyed by number, so the loops below run in page order whatever the directory gave, and files
  // sharing a number share one entry.
  std::map<uint32_t, std::string> pages;
  for (const auto& [n, path] : page_files(input)) pages[n] = read_page(path);
  if (pages.empty()) throw Error(fmt::format("没有找到 page-*.md 文件: {}", input.string()));

  size_t page_numbers = 0;
  // Has to come before the heads are detected: detection looks at the first line with text, which
  // would otherwise be the page number.
  for (auto& [n, text] : pages) text = page_number_strip(text, position, &page_numbers);
  std::vector<HeaderInfo> headers;
  // With detection off the list stays empty and headers_remove returns each page unchanged.
  if (!a.flag("no_detect_headers")) {
    headers = headers_detect(pages);
    out << headers_report(headers);
  }
  uint64_t removed = 0;
  size_t nbsp = 0;
  size_t done = 0;
  for (auto& [n, text] : pages) {
    std::string page = headers_remove(text, headers, removed);
    page = cite_superscript_rule(page);
    page = nbsp_rule(page, &nbsp);
    page = blank_lines_rule(page);
    // Output names are padded to three digits: "page-7.md" is written as "page-007.md", and 1234
    // keeps its four.
    write_page(output / fmt::format("page-{:03}.md", n), page);
    // The carriage return redraws the counter on one terminal line; progress goes to the error
    // stream, apart from the report.
    err << fmt::format("\r[{}/{} 页]", ++done, pages.size());
  }
  err << " Layer 1 完成\n";
  // Needs all pages on disk, and runs before proofreading and merging so that both see the
  // formatted text.
  const bool formatted = !a.flag("no_rumdl") && formatter_run(output);

  // Stays empty when no proofreading was asked for, which also leaves its line out of the summary.
  std::optional<ProofreadOutcome> proofread;
  if (a.flag("llm_proofread")) {
    ProofreadConfig config;
    if (auto dir = a.get("pages_dir")) config.pages_dir = *dir;
    config.api_base = api_base_default();
    config.workers = std::stoull(a.get("workers").value_or("8"));
    proofread = proofread_pages(output, config, env.clock ? *env.clock : platform::system_clock(),
                                [&](uint64_t at, uint64_t total) {
                                  err << fmt::format("\r[{}/{} LLM 校对]", at, total);
                                  if (at == total) err << " LLM 校对完成\n";
                                });
  }
  // The merge reads the output folder after proofreading, so corrected
  // pages are the ones joined.
  std::vector<std::pair<uint32_t, std::string>> cleaned;
  // Read from the folder and not from `pages`: it holds the formatter's and the proofreader's
  // changes, and page files already lying there are joined as well.
  auto files = page_files(output);
  std::sort(files.begin(), files.end());
  for (const auto& [n, path] : files) cleaned.emplace_back(n, read_page(path));
  const fs::path merged = output / "_merged.md";
  write_page(merged, pages_merge(cleaned));

  out << "\n--- 修复统计 ---\n";
  out << fmt::format("  页码剥离: {} 处\n", page_numbers);
  out << fmt::format("  页眉清理: {} 处\n", removed);
  out << fmt::format("  &nbsp; 清理: {} 处\n", nbsp);
  if (proofread)
    out << fmt::format("  LLM 校对: {} 页修改 / {} 页\n", proofread->changed, proofread->considered);
  // Proofread pages are not part of this sum; three numbers, three heads and one blank run make 7.
  out << fmt::format("  总修复: {} 处\n", page_numbers + removed + nbsp);
  if (formatted) out << "  rumdl fmt: 已执行\n";
  out << "\n输出文件:\n";
  out << fmt::format("  单页: {}/page-NNN.md\n", output.string());
  out << fmt::format("  合并: {}\n", merged.string());
  return 0;
}

}  // namespace

// Nine characters is the shortest name: "page-", one digit and ".md". The length test comes first
// because the substr calls rely on it.
std::optional<uint32_t> page_file_number(std::string_view name) {
  if (name.size() < 9 || name.rfind("page-", 0) != 0 || name.substr(name.size() - 3) != ".md")
    return std::nullopt;
  std::string_view digits = name.substr(5, name.size() - 8);
  // from_chars takes no plus sign, so one is dropped here: "page-+12.md" is 12. A sign with
  // nothing after it fails the digit test.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!ascii_digits(digits)) return std::nullopt;
  uint32_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A number too large for 32 bits, such as 99999999999, is reported as out of range and means no
  // page file.
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// Groups pages by the length of their normalised first line, not by its text, so heads that change
// from chapter to chapter still meet: "Chapter 1" and "Section 9" both have 8 characters once
// blanks are gone.
std::vector<HeaderInfo> headers_detect(const std::map<uint32_t, std::string>& pages) {
  struct Group {
    std::vector<std::string> raws;
  };
  std::map<size_t, Group> groups;
  for (const auto& [n, text] : pages) {
    for (auto line : split_lines(text)) {
      const std::string t = trimmed(line);
      if (t.empty()) continue;
      // A first line opening with "<" is markup and joins no group. The page still counts in the
      // total, which lowers every coverage.
      if (t.front() != '<') {
        const std::string norm = header_normalise(t);
        if (!norm.empty()) groups[char_count(norm)].raws.push_back(t);
      }
      // Only the first line with text is looked at, whether or not it joined a group.
      break;
    }
  }
  std::vector<HeaderInfo> out;
  for (auto& [key, g] : groups) {
    const double coverage = double(g.raws.size()) / double(pages.size());
    // A fifth of the pages is enough: 2 of 10 passes, 1 of 10 does not. An empty page set has no
    // groups, so the division above is never reached with zero.
    if (coverage < 0.2) continue;
    std::unordered_map<std::string, size_t> counts;
    HeaderInfo h;
    h.key = key;
    h.coverage = coverage;
    size_t best = 0;
    for (const auto& r : g.raws) {
      const size_t c = ++counts[r];
      if (c == 1) h.variants.push_back(r);
      // Strictly greater, so on a tie the line that reached the count first stays the
      // representative.
      if (c > best) {
        best = c;
        h.representative = r;
      }
    }
    out.push_back(std::move(h));
  }
  // Stable, so heads of equal coverage keep the map's order, the shorter key first. headers_remove
  // tries them in this order.
  std::stable_sort(out.begin(), out.end(),
                   [](const HeaderInfo& a, const HeaderInfo& b) { return a.coverage > b.coverage; });
  return out;
}

std::string headers_report(const std::vector<HeaderInfo>& headers) {
  if (headers.empty()) return "  未检测到重复页眉\n";
  std::string out;
  for (const auto& h : headers) {
    out += fmt::format("  检测到重复页眉: \"{}\" (覆盖 {:.0f}% 页面, {} 个变体)\n", h.representative,
                       h.coverage * 100, h.variants.size());
    std::vector<std::string> sorted = h.variants;
    std::sort(sorted.begin(), sorted.end());
    // The list is cut to ten after sorting; the count in the line above still gives all variants.
    if (sorted.size() > 10) sorted.resize(10);
    std::string list;
    for (const auto& v : sorted) list += (list.empty() ? "" : ", ") + items::debug_quoted_text(v);
    out += "    变体: [" + list + "]\n";
  }
  return out + "\n";
}

// Tries each head once, in list order, against the line now on top. With keys 8 and 5, "Chapter
// 1", "Title", "Body" loses two lines; with the keys the other way round only "Chapter 1" would
// go.
std::string headers_remove(const std::string& page, const std::vector<HeaderInfo>& headers,
                           uint64_t& removed) {
  std::string text = page;
  for (const auto& h : headers) {
    // Lines as views into `text`; rebuilt only when a head goes.
    std::vector<std::string_view> lines = split_lines(text);
    size_t i = 0;
    while (i < lines.size() && trimmed(lines[i]).empty()) ++i;
    if (i == lines.size()) continue;
    // Length alone decides, as in detection, so a variant never listed is removed too.
    if (char_count(header_normalise(lines[i])) != h.key) continue;
    // Blank lines after the head go with it; those before it stay.
    size_t j = i + 1;
    while (j < lines.size() && trimmed(lines[j]).empty()) ++j;
    // Built apart because `lines` points into `text`, which may be replaced only after the loop.
    // Rebuilding also turns "\r\n" into "\n"; a page that loses no head keeps its line ends.
    std::string rebuilt;
    bool first = true;
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k >= i && k < j) continue;
      if (!first) rebuilt += "\n";
      rebuilt.append(lines[k]);
      first = false;
    }
    text = std::move(rebuilt);
    ++removed;
  }
  return text;
}

// Expects the pages in reading order. `state` describes the end of what has been merged so far and
// picks the way the next page is attached.
std::string pages_merge(const std::vector<std::pair<uint32_t, std::string>>& pages) {
  std::string merged;
  BlockState state = Normal;
  for (const auto& [n, raw] : pages) {
    const std::string p = trimmed(raw);
    // A blank page leaves no marker and no change of state, so a block may run on across it.
    if (p.empty()) continue;
    if (merged.empty()) {
      merged += fmt::format("<!-- page {} -->\n\n", n) + p + "\n";
      state = scan_state(p, state);
      continue;
    }
    const std::string first = trimmed(split_lines(p).front());
    // Ends the text before it and starts the page as a new paragraph under its own marker. The
    // explicit `n` makes the structured binding available to the lambda.
    auto paragraph = [&, &n = n] { merged += fmt::format("\n\n<!-- page {} -->\n\n", n) + p + "\n"; };
    switch (state) {
      case Code:
      case Math:
        // No marker here: within code or a formula it would become part of the content.
        trim_trailing_newlines(merged);
        merged += "\n" + p + "\n";
        break;
      case HtmlTable:
        // An HTML comment may stand between table rows, so the marker is kept, but without blank
        // lines around it.
        trim_trailing_newlines(merged);
        merged += fmt::format("\n<!-- page {} -->\n", n) + p + "\n";
        break;
      case TableRow:
        // Rows must follow each other directly to stay one Markdown table, so the marker is left
        // out. Any other first line means the table ended with the page.
        if (table_row(first)) {
          trim_trailing_newlines(merged);
          merged += "\n" + p + "\n";
        } else {
          paragraph();
        }
        break;
      case Normal: {
        std::string end = merged;
        while (!end.empty() && std::isspace(static_cast<unsigned char>(end.back()))) end.pop_back();
        const auto nl = end.rfind('\n');
        const std::string last = trimmed(nl == std::string::npos ? end : end.substr(nl + 1));
        // A closing fence or formula mark ends its block: text joined onto
        // that line would reopen it and swallow the rest of the document.
        const bool block_end = last.rfind("```", 0) == 0 || last == "$$";
        // Joined only when the last line looks unfinished and the next page opens no block:
        // "这句话没有写完" followed by "在这一页写完了。" becomes one line with the marker in the middle.
        if (!last.empty() && !block_end && !ends_sentence(last) && !first.empty() && !starts_block(first)) {
          trim_trailing_newlines(merged);
          merged += fmt::format(" <!-- page {} --> ", n) + p + "\n";
        } else {
          paragraph();
        }
        break;
      }
    }
    // Scans only the new page, starting from the carried state; rescanning all of `merged` is not
    // needed.
    state = scan_state(p, state);
  }
  return merged;
}

namespace {

// Asks for the corrected text and nothing else, because the answer is written to the page file as
// it is.
constexpr const char* kProofreadPrompt =
    "以下是 OCR 识别结果，请对照原图修正识别错误。仅修正错误，不要改变格式或添加内容。直接输出修正后的文本。";

// The first name that exists wins. For page 3 that is "page-003.png" and its other endings, then
// "003.png", then "3.png". The endings are matched in lower case only.
std::optional<fs::path> page_image(const fs::path& dir, uint32_t n) {
  const std::string padded = fmt::format("{:03}", n);
  for (const std::string& name :
       {"page-" + padded + ".png", "page-" + padded + ".jpg", "page-" + padded + ".jpeg",
        "page-" + padded + ".webp", padded + ".png", std::to_string(n) + ".png"}) {
    std::error_code ec;
    if (fs::is_regular_file(dir / name, ec)) return dir / name;
  }
  return std::nullopt;
}

std::string image_media_type(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  return "image/png";
}

// The first `limit` bytes, cut back to a whole character.
std::string head_bytes(const std::string& s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t end = limit;
  // A cut inside a character would leave broken UTF-8 in the message: if a three-byte character
  // covers bytes 198 to 200, a limit of 200 ends at 198.
  end = textkit::utf8_char_start(s, end);
  return s.substr(0, end);
}

// Ends the work on one page only: proofread_pages logs it and goes on. It is no std::exception and
// so needs a catch of its own.
struct PageFailed {
  std::string text;
};

// The corrected text of one page; throws PageFailed.
std::string proofread_one(const CloudHttpClient& client, const ProofreadConfig& config, uint32_t n,
                          const fs::path& page_path, platform::Clock& clock) {
  std::string text;
  try {
    text = platform::read_file(page_path);
  } catch (const std::system_error& e) {
    throw PageFailed{e.code().message()};
  }
  const auto image = page_image(config.pages_dir, n);
  // Checked before anything is sent, so a page without an image costs no request.
  if (!image) throw PageFailed{fmt::format("找不到 page-{:03} 的图片", n)};
  std::string bytes;
  try {
    bytes = platform::read_file(*image);
  } catch (const std::system_error& e) {
    throw PageFailed{fmt::format("无法读取图片: {}: {}", image->string(), e.code().message())};
  }
  nlohmann::ordered_json body;
  body["messages"] = nlohmann::ordered_json::array(
      {{{"role", "user"},
        {"content",
         {{{"type", "image_url"},
           {"image_url", {{"url", "data:" + image_media_type(*image) + ";base64," + base64_encode(bytes)}}}},
          {{"type", "text"}, {"text", std::string(kProofreadPrompt) + "\n\n---\n\n" + text}}}}}});
  body["max_tokens"] = 3800;
  body["temperature"] = 0.0;
  std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
  // The token is the whole header value; no scheme is put in front of it.
  if (!config.token.empty()) headers["Authorization"] = config.token;
  const std::string url = config.api_base + "/v1/chat/completions";
  std::string last;
  // One try and up to three repeats, after 2, 4 and 8 seconds: at most 14 seconds of waiting
  // besides the requests. A missing reply and any status outside 200 to 299 are both repeated.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) {
      const int delay = 1 << attempt;
      spdlog::warn("page-{:03} 第 {}/{} 次重试 ({}s)...", n, attempt, 3, delay);
      clock.sleep_for(std::chrono::seconds(delay));
    }
    const HttpResult r = client.send("POST", url, headers, body.dump(), std::chrono::seconds(120));
    if (!r.reply) {
      last = r.failure.text;
      continue;
    }
    if (r.reply->status < 200 || r.reply->status > 299) {
      last = fmt::format("HTTP {} | {}", r.reply->status, head_bytes(r.reply->body, 200));
      continue;
    }
    nlohmann::json reply = nlohmann::json::parse(r.reply->body, nullptr, false);
    // A reply that arrived but cannot be used is not asked for again; the page fails at once.
    if (reply.is_discarded()) throw PageFailed{"解析 API 响应失败"};
    // Each level is checked before it is entered, since a missing key or wrong type in the model's
    // answer must end as PageFailed.
    const auto* content = reply.contains("choices") && reply["choices"].is_array() &&
                                  !reply["choices"].empty() && reply["choices"][0].is_object() &&
                                  reply["choices"][0].contains("message") &&
                                  reply["choices"][0]["message"].is_object() &&
                                  reply["choices"][0]["message"].contains("content")
                              ? &reply["choices"][0]["message"]["content"]
                              : nullptr;
    // An answer without text never blanks the page.
    if (!content || !content->is_string()) throw PageFailed{"解析 API 响应失败：回答里没有文字"};
    return content->get<std::string>();
  }
  throw PageFailed{fmt::format("page-{:03} 重试 {} 次后失败: {}", n, 3, last)};
}

}  // namespace

// Folder, permission and token are checked before any job exists, so a refusal leaves every page
// untouched. Later, a page that fails is only logged, while a failed write ends the whole run.
ProofreadOutcome proofread_pages(const fs::path& folder, const ProofreadConfig& config,
                                 platform::Clock& clock,
                                 const std::function<void(uint64_t, uint64_t)>& progress) {
  std::error_code ec;
  if (!fs::is_directory(config.pages_dir, ec))
    throw Error(fmt::format("页面图片目录不存在: {}", config.pages_dir.string()));
  if (auto refusal = engine::cloud_allowed_check(engine::Purpose::CloudGeneration, {folder})) throw *refusal;
  auto files = page_files(folder);
  std::sort(files.begin(), files.end());
  // A line break would end the header early, so such a token is refused.
  if (config.token.find_first_of("\r\n") != std::string::npos) throw Error("无效 token");
  const CloudHttpClient client =
      cloud_http_client_builder(config.api_base).timeout(std::chrono::seconds(120)).build();
  ProofreadOutcome outcome;
  outcome.considered = files.size();
  std::mutex mu;
  std::optional<Error> fatal;
  std::vector<std::function<void()>> jobs;
  uint64_t finished = 0;
  // With no pages no job reports anything; this one call lets the caller still print its closing
  // line.
  if (progress && files.empty()) progress(0, 0);
  for (const auto& [n, path] : files) {
    // Number and path are copied per job, the rest is captured by reference: lane_run must be done
    // with every job before this function returns.
    jobs.push_back([&, n = n, path = path] {
      // Once a write failed the command ends: pages not yet sent stay unsent.
      {
        std::lock_guard lk(mu);
        if (fatal) return;
      }
      std::optional<std::string> corrected;
      std::string original;
      try {
        // Runs without the lock, so that pages wait for their answers side by side.
        corrected = proofread_one(client, config, n, path, clock);
        original = platform::read_file(path);
      } catch (const PageFailed& f) {
        spdlog::error("page-{:03} 校对失败: {}", n, f.text);
      } catch (const std::exception& e) {
        spdlog::error("page-{:03} 校对失败: {}", n, e.what());
      }
      std::lock_guard lk(mu);
      // Another page's write may have failed while this one waited for its answer; then nothing
      // more is written.
      if (fatal) return;
      // Blank space at the ends is ignored: "\n\nsame text\n\n" against "same text" is no change
      // and the file is not rewritten.
      if (corrected && trimmed(*corrected) != trimmed(original)) {
        try {
          platform::write_replace(path, *corrected);
          ++outcome.changed;
        } catch (const std::system_error& e) {
          fatal = Error(e.code().message()).wrap(fmt::format("写入失败: {}", path.string()));
          return;
        }
      }
      // Called under the lock, so the calls never overlap and the count rises by one each time.
      // Pages that failed are counted too.
      if (progress) progress(++finished, files.size());
    });
  }
  // Zero workers would run nothing, so one lane is the least.
  convert::lane_run(jobs, std::max<uint64_t>(config.workers, 1));
  // Thrown here and not inside a job, after the lanes have ended. Pages written before the failure
  // keep their corrections.
  if (fatal) throw *fatal;
  return outcome;
}

void postprocess_install() { set_command_handler(CommandKind::Postprocess, postprocess_command); }

}  // namespace varo::cli
