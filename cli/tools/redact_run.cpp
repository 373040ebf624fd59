/*
 * Lists, replaces or checks personal data and mapped names in text files. tools_redact turns the
 * arguments into one Setup, which stays unchanged while the inputs go one after another through
 * scan_one, apply_one or verify_one. The rules, custom rules and mapping table must be loaded
 * before the first input is read, because a bad one ends the run with code 4. Applying builds the
 * new text in memory, runs detection on it again and writes only when no leftover is found. Each
 * handler prints its own report and returns an exit code, and the highest code becomes the result
 * of the run.
 */
#include "cli/tools/redact_run.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/convert/paint.h"
#include "cli/run/run_args.h"
#include "core/error/error.h"
#include "core/export/cli_text.h"
#include "core/fs/safe_files.h"
#include "core/text/pii_redact.h"
#include "core/text/utf8.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/terminal.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
namespace rd = varo::redact;
using json = nlohmann::json;

// Settings of one run, filled once by tools_redact and passed on by const reference.
struct Setup {
  // Ids as parse_rules assigns them: 0 phone, 1 id card, 2 email, 3 bank card, 4 url.
  std::set<int> rules;
  std::vector<rd::CustomRule> custom;
  rd::RedactTable table;
  // Replaces each detected item for which the table supplies no code.
  std::string mask;
  // apply_one compares this with "fail" (refuse to write) and "warn" (write, then list the masked
  // items); with any other value it masks without listing them.
  std::string on_miss;
};

// Colour is decided per stream, so redirecting one of them need not change the other.
struct RedactRunPainter {
  bool out_colors, err_colors;
  std::string out(std::string_view code, std::string_view t) const { return paint(code, t, out_colors); }
  std::string err(std::string_view code, std::string_view t) const { return paint(code, t, err_colors); }
};

// Indent -1 keeps an object on one line, so several inputs give one JSON line each. The replace
// handler matters for file names: the content is checked as UTF-8 but the path is not, and the
// strict handler would throw on invalid bytes.
std::string redact_run_dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// For " ab " b is 1 and e is 2, so two characters from index 1 are kept. A blank string has no b
// and gives an empty result before e is used.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string_view::npos ? "" : std::string(s.substr(b, e - b + 1));
}

// The cast to unsigned char is needed because std::tolower is undefined for negative char values,
// which UTF-8 bytes can be.
std::string redact_run_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Reads errno, so call it directly after the failed operation, before another call can overwrite
// it.
std::string redact_run_system_error_text() {
  return std::error_code(errno, std::generic_category()).message();
}

// The whole file, or the system's reason it could not be read.
std::optional<std::string> read_all(const fs::path& p, std::string& why) {
  std::ifstream in(p, std::ios::binary);
  // `why` is set only on the paths that return nullopt; after success it keeps its old value.
  if (!in) {
    why = redact_run_system_error_text();
    return std::nullopt;
  }
  std::error_code ec;
  // On some platforms a directory opens like a file and fails only when read, so it is ruled out
  // here with a clear reason.
  if (fs::is_directory(p, ec)) {
    why = "是文件夹，不是文件";
    return std::nullopt;
  }
  std::string s((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) {
    why = "读取中断";
    return std::nullopt;
  }
  return s;
}

// Accepts repeated options as well as comma lists: "phone, id" gives {0, 1}. Empty parts, as in
// "phone,,id", are dropped, and aliases such as "id" and "idcard" fall together in the set. An
// unknown name throws Error, which tools_redact turns into code 4.
std::set<int> parse_rules(const std::vector<std::string>& values) {
  std::set<int> out;
  std::vector<std::string> names;
  for (const auto& v : values) {
    size_t pos = 0;
    for (;;) {
      size_t comma = v.find(',', pos);
      std::string t = trim(v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
      if (!t.empty()) names.push_back(t);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  // This comes before the names are looked up, so "all" wins over whatever else is listed. It
  // includes url (4), which the default set in tools_redact leaves out.
  if (std::find(names.begin(), names.end(), "all") != names.end()) return {0, 1, 2, 3, 4};
  static const std::map<std::string, int> known = {
      {"phone", 0}, {"id-card", 1},   {"idcard", 1},   {"id", 1},   {"email", 2},
      {"mail", 2},  {"bank-card", 3}, {"bankcard", 3}, {"bank", 3}, {"url", 4}};
  for (const auto& n : names) {
    // Accepted as a name but adds no id.
    if (n == "org") continue;
    auto it = known.find(redact_run_lower(n));
    if (it == known.end())
      throw Error(fmt::format("未知规则：`{}`（可用：phone,id-card,email,bank-card,url,all）", n));
    out.insert(it->second);
  }
  return out;
}

// One row of the scan report. in_map is true only for names found through the mapping table.
struct Finding {
  std::string rule, text;
  size_t line = 0, col = 0;
  bool in_map = false;
};

// Something that still stands in a text after redaction, without a position: offsets in the new
// text would not match the lines of the input.
struct Residual {
  std::string rule, text;
};

// Names that are meant to stay (the keep list) never count as leftovers.
void name_residuals(std::string_view text, const rd::RedactTable& t, std::vector<Residual>& out) {
  std::set<std::string> seen;
  for (const auto& [name, code] : t.entries) {
    // A name may have several table entries; `seen` lets it be reported once. The keep test comes
    // first, so kept names never enter `seen`.
    if (t.keep.count(name) || !seen.insert(name).second) continue;
    if (rd::count_name(text, name) > 0) out.push_back({"name", name});
  }
}

// "a/notes.txt" becomes "a/notes_redacted.txt". A missing extension, or a bare trailing dot, falls
// back to md, so "notes" becomes "notes_redacted.md".
fs::path default_target(const fs::path& input) {
  std::string stem = input.stem().string();
  std::string ext = input.extension().string();
  if (stem.empty()) stem = "output";
  ext = ext.size() > 1 ? ext.substr(1) : "md";
  return input.parent_path() / (stem + "_redacted." + ext);
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Comparing the files themselves also recognises links to the same file under different names.
  // When one of them does not exist yet, only the resolved paths can be compared.
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// Writes beside the target and renames into place; leaves no temporary file.
std::optional<std::string> write_atomically(const fs::path& target, const std::string& body) {
  std::string name = target.filename().string();
  if (name.empty()) name = "out";
  fs::path dir = target.parent_path();
  // The temporary file sits in the target's own directory, because a rename cannot cross file
  // systems. The process id keeps parallel runs apart: target "out.md" in process 42 uses
  // ".out.md.42.redact.tmp".
  fs::path tmp =
      (dir.empty() ? fs::path(".") : dir) / fmt::format(".{}.{}.redact.tmp", name, platform::current_pid());
  return replace_through_temp(tmp, target, body);
}

// Reports without changing anything. Table names, rule matches and overlapping names are collected
// into one list and printed in reading order. It works without a table too, since --map is
// required only for the other two modes.
int scan_one(const std::string& shown, const std::string& text, const Setup& s, bool as_json,
             const DispatchEnv& env, const RedactRunPainter& p) {
  auto starts = rd::line_starts(text);
  auto spans = rd::map_spans(text, s.table);
  auto found = rd::detect(text, s.rules, s.custom);
  // Must run before the two lists are merged, since it settles where table names and rule matches
  // claim the same text.
  rd::reconcile(spans.hits, found);
  std::vector<std::pair<size_t, Finding>> all;
  auto at = [&](size_t off) { return rd::line_col_of(starts, text, off); };
  for (const auto& h : spans.hits) {
    auto [l, c] = at(h.start);
    all.push_back({h.start, {"name", text.substr(h.start, h.end - h.start), l, c, true}});
  }
  for (const auto& f : found) {
    auto [l, c] = at(f.start);
    all.push_back({f.start, {f.rule, f.text, l, c, false}});
  }
  // Two table names that share characters in the text get a row of their own, with both names
  // joined by "∩".
  for (const auto& o : spans.overlaps) {
    auto [l, c] = at(o.start);
    all.push_back({o.start, {"name-overlap", o.first + "∩" + o.second, l, c, false}});
  }
  // The lists were appended one after another, so they need sorting by position. The stable sort
  // keeps names before rule matches before overlaps when they start at the same place.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second.line, a.second.col) < std::tie(b.second.line, b.second.col);
  });
  // Overlaps carry in_map = false as well, so they add to this count.
  size_t uncovered = std::count_if(all.begin(), all.end(), [](const auto& x) { return !x.second.in_map; });
  if (as_json) {
    json arr = json::array();
    for (const auto& [off, f] : all)
      arr.push_back(
          {{"col", f.col}, {"in_map", f.in_map}, {"line", f.line}, {"rule", f.rule}, {"text", f.text}});
    json j = {{"counts", {{"total", all.size()}, {"uncovered_pii", uncovered}}},
              {"file", shown},
              {"findings", arr}};
    *env.out << redact_run_dump(j) << "\n";
  } else if (all.empty()) {
    *env.out << p.out("32", "✓") << " " << shown << " 未检出疑似 PII / 真名\n";
  } else {
    *env.out << "扫描 " << shown << "：" << all.size() << " 处命中（"
             << p.out("33", fmt::format("{} 处未被 map 覆盖 = 高危", uncovered)) << "）\n";
    // The cap applies to the text report only; the JSON branch lists every finding.
    for (size_t i = 0; i < all.size() && i < 80; ++i) {
      const auto& f = all[i].second;
      *env.out << "  L" << f.line << " [" << f.rule << "] " << f.text
               << (f.in_map ? "" : p.out("33", "  ⚠未覆盖")) << "\n";
    }
    if (all.size() > 80) *env.out << "  …还有 " << all.size() - 80 << " 处（--json 看全）\n";
  }
  // Any finding gives 2, even when the table covers all of them.
  return all.empty() ? 0 : 2;
}

// Replaces, checks the result, then writes, in that order, so a refused input produces no output
// file. Returns 0 when written, 2 for uncovered data under "fail", 3 for leftovers and 1 when
// writing is not possible.
int apply_one(const std::string& shown, const fs::path& input, const std::string& text,
              const fs::path& target, const Setup& s, bool as_json, const DispatchEnv& env,
              const RedactRunPainter& p) {
  auto starts = rd::line_starts(text);
  auto spans = rd::map_spans(text, s.table);
  auto found = rd::detect(text, s.rules, s.custom);
  rd::reconcile(spans.hits, found);

  // start and end are byte offsets into the input, with end exclusive. key is the line under which
  // the replacement is counted in the report.
  struct Replacement {
    size_t start, end;
    std::string with, key;
  };
  std::vector<Replacement> reps;
  struct Uncovered {
    std::string rule, text;
    size_t line;
  };
  std::vector<Uncovered> uncovered;
  for (const auto& h : spans.hits)
    reps.push_back({h.start, h.end, h.code, text.substr(h.start, h.end - h.start) + "→" + h.code});
  // What is still in `found` after reconciling has no code in the table, so it gets the mask and
  // is remembered as uncovered. Its key holds the rule, not the text: all masked phone numbers
  // share one count, while names are counted one by one.
  for (const auto& f : found) {
    reps.push_back({f.start, f.end, s.mask, f.rule + "→" + s.mask});
    uncovered.push_back({f.rule, f.text, rd::line_col_of(starts, text, f.start).first});
  }
  // The loop below copies the gaps from left to right and depends on ascending starts.
  std::stable_sort(reps.begin(), reps.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::string out;
  // Ranges of the inserted codes and masks, measured in `out` and not in the input, because the
  // second detection runs on `out`.
  std::vector<std::pair<size_t, size_t>> inserted;
  std::map<std::string, size_t> counts;
  size_t pos = 0;
  // With "ab XYZ cd" and a replacement of bytes 3 to 6 by "P1", "ab " is copied, the range 3 to 5
  // is recorded, pos becomes 6, and the tail after the loop completes "ab P1 cd".
  for (const auto& r : reps) {
    // Without the guard, r.start - pos would wrap to a huge size_t and append would copy the whole
    // rest of the text.
    if (r.start < pos) continue;  // spans never cross after reconciliation; guard anyway
    out.append(text, pos, r.start - pos);
    inserted.emplace_back(out.size(), out.size() + r.with.size());
    out += r.with;
    ++counts[r.key];
    pos = r.end;
  }
  out.append(text, pos, std::string::npos);

  std::vector<Residual> residual;
  name_residuals(out, s.table, residual);
  for (const auto& f : rd::detect(out, s.rules, s.custom)) {
    // A code or mask may itself look like personal data, so matches touching an insertion are not
    // leftovers. With an insertion at 4 to 10, a match at 8 to 15 is ignored, while one at 10 to
    // 15 only adjoins it and counts.
    bool in_insert = std::any_of(inserted.begin(), inserted.end(),
                                 [&](const auto& r) { return r.first < f.end && f.start < r.second; });
    if (!in_insert) residual.push_back({f.rule, f.text});
  }
  // An overlap always counts as a leftover, so an input containing one is never written.
  for (const auto& o : spans.overlaps)
    residual.push_back(
        {"name-overlap", o.first + "∩" + o.second + "（真名交叠，无法确定性脱敏，请调整映射）"});

  // Shared by both refusals, so the JSON lists uncovered items and leftovers together whichever of
  // the two caused it.
  auto failure = [&](const char* why) {
    json res = json::array(), unc = json::array();
    for (const auto& r : residual) res.push_back({{"rule", r.rule}, {"text", r.text}});
    for (const auto& u : uncovered) unc.push_back({{"line", u.line}, {"rule", u.rule}, {"text", u.text}});
    json j = {{"failed", why},     {"input", shown},
              {"output", nullptr}, {"residual", res},
              {"uncovered", unc},  {"verify", {{"passed", false}, {"residual", residual.size()}}}};
    *env.out << redact_run_dump(j) << "\n";
  };
  // Tested before the leftovers: an input with both problems returns 2, not 3.
  if (s.on_miss == "fail" && !uncovered.empty()) {
    if (as_json) {
      failure("uncovered_pii");
    } else {
      *env.err << p.err("31", fmt::format("❌ {} 检测到 {} 处未被 map 覆盖的 PII（--on-miss fail），不产出",
                                          shown, uncovered.size()))
               << "\n";
      for (size_t i = 0; i < uncovered.size() && i < 50; ++i)
        *env.err << "  L" << uncovered[i].line << " [" << uncovered[i].rule << "] " << uncovered[i].text
                 << "\n";
    }
    return 2;
  }
  if (!residual.empty()) {
    if (as_json) {
      failure("residual");
    } else {
      *env.err << p.err("31", fmt::format("❌ {} 替换后仍有 {} 处残留（多为 map 未覆盖的别名），不产出", shown,
                                          residual.size()))
               << "\n";
      for (size_t i = 0; i < residual.size() && i < 50; ++i)
        *env.err << "  [" << residual[i].rule << "] " << residual[i].text << "\n";
    }
    return 3;
  }
  // The last check before writing; renaming over the input would destroy the original.
  if (same_file(target, input)) {
    *env.err << p.err("31", "✗") << " 写出失败 " << target.string()
             << ": 输出和输入是同一个文件，原文件不会被改动\n";
    return 1;
  }
  if (auto why = write_atomically(target, out)) {
    *env.err << p.err("31", "✗") << " 写出失败 " << target.string() << ": " << *why << "\n";
    return 1;
  }
  if (as_json) {
    json rep = json::object();
    for (const auto& [k, n] : counts) rep[k] = n;
    json j = {{"input", shown},
              {"output", target.string()},
              {"replaced", rep},
              {"verify", {{"passed", true}, {"residual", 0}}}};
    *env.out << redact_run_dump(j) << "\n";
  } else {
    *env.out << p.out("32", "✅ 脱敏完成") << " → " << target.string() << "（已反查零残留）\n";
    for (const auto& [k, n] : counts) *env.out << "  " << k << ": " << n << "\n";
    if (s.on_miss == "warn" && !uncovered.empty()) {
      *env.err << p.err("33", fmt::format("⚠ {} 处 PII 未被 map 覆盖（已按 --mask 遮罩，建议补 map）：",
                                          uncovered.size()))
               << "\n";
      for (size_t i = 0; i < uncovered.size() && i < 20; ++i)
        *env.err << "  L" << uncovered[i].line << " [" << uncovered[i].rule << "] " << uncovered[i].text
                 << "\n";
    }
  }
  return 0;
}

// Checks a text as it stands. It knows no inserted ranges, so unlike the check in apply_one it
// also reports a code or mask that matches a rule.
int verify_one(const std::string& shown, const std::string& text, const Setup& s, bool as_json,
               const DispatchEnv& env, const RedactRunPainter& p) {
  std::vector<Residual> residual;
  name_residuals(text, s.table, residual);
  for (const auto& f : rd::detect(text, s.rules, s.custom)) residual.push_back({f.rule, f.text});
  if (as_json) {
    json items = json::array();
    for (const auto& r : residual) items.push_back({{"rule", r.rule}, {"text", r.text}});
    json j = {{"file", shown}, {"items", items}, {"passed", residual.empty()}, {"residual", residual.size()}};
    *env.out << redact_run_dump(j) << "\n";
  } else if (!residual.empty()) {
    *env.err << p.err("31", "❌ verify 失败") << "：" << shown << " 仍有 " << residual.size() << " 处残留\n";
    for (size_t i = 0; i < residual.size() && i < 50; ++i)
      *env.err << "  [" << residual[i].rule << "] " << residual[i].text << "\n";
  } else {
    *env.out << p.out("32", "✅ verify 通过") << "：" << shown << " 零残留\n";
  }
  return residual.empty() ? 0 : 3;
}

}  // namespace

// Bad rules or a bad table stop the run before any input is read, whereas an unreadable input is
// reported and the next one still gets its turn.
int tools_redact(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  std::ostream& err = *env.err;
  RedactRunPainter p{env.real_process && platform::colors_enabled(platform::Stream::Out), stderr_colors(env)};
  std::vector<std::string> texts = a.all("inputs");
  for (const auto& x : a.all("__extra")) texts.push_back(x);
  if (texts.empty()) {
    err << "用法: varo tools redact <文件.md>... [--scan | --apply --map <表> | --verify --map <表>]\n";
    return 1;
  }
  bool verify = a.flag("verify");
  // --verify wins when both flags are given; with neither, the inputs are scanned.
  bool apply = a.flag("apply") && !verify;
  bool as_json = cli.json_anywhere || a.flag("json");
  Setup s;
  s.mask = a.get("mask").value_or("[已删除]");
  s.on_miss = a.get("on_miss").value_or("warn");
  try {
    // url (4) is not among the defaults and has to be asked for.
    s.rules = a.has("rules") ? parse_rules(a.all("rules")) : std::set<int>{0, 1, 2, 3};
    if (auto rf = a.get("rules_file")) {
      fs::path path = exporting::expand_tilde(*rf);
      std::string why;
      auto body = read_all(path, why);
      if (!body) throw Error(fmt::format("读取规则文件失败 {}: {}", path.string(), why));
      s.custom = rd::rules_load(*body);
    }
  } catch (const Error& e) {
    err << p.err("31", "✗") << " 规则错误：" << e.what() << "\n";
    return 4;
  }
  auto map = a.get("map");
  if (!map && (apply || verify)) {
    err << p.err("31", "✗") << " --apply / --verify 必须提供 --map <映射表>\n";
    return 4;
  }
  if (map) {
    try {
      if (!map->empty() && (*map)[0] == '@')
        throw Error("暂不支持 `@存档` 映射表（脱敏全程本地）；请用本地文件或 `-` 从管道读");
      if (*map == "-") {
        std::string body;
        // Without an input stream the body stays empty and is parsed like any other.
        if (env.in) body.assign(std::istreambuf_iterator<char>(*env.in), {});
        s.table = rd::map_parse(body, 2);
      } else {
        fs::path path = exporting::expand_tilde(*map);
        std::string why;
        auto body = read_all(path, why);
        if (!body) throw Error(fmt::format("读取映射表失败 {}: {}", *map, why));
        std::string ext = path.extension().string();
        // The extension selects the form: 1 for .yaml and .yml, 0 for .md and .txt, 2 for the
        // rest. A table from the pipe has no extension and is read as form 2.
        int form = ext == ".yaml" || ext == ".yml" ? 1 : ext == ".md" || ext == ".txt" ? 0 : 2;
        s.table = rd::map_parse(*body, form);
      }
    } catch (const Error& e) {
      err << p.err("31", "✗") << " 映射表错误：" << e.what() << "\n";
      return 4;
    }
  }
  auto inputs = rejoin_split_paths(texts);
  auto out_opt = a.get("output");
  if (apply && inputs.size() > 1 && out_opt)
    err << p.err("33", "⚠") << " 多个输入时 -o 被忽略，各自写到 `<名>_redacted.<后缀>`\n";
  int code = 0;
  for (const auto& raw : inputs) {
    fs::path path = exporting::expand_tilde(raw);
    std::string shown = path.string();
    std::string why;
    auto text = read_all(path, why);
    // Only text is redacted: a PDF or other binary file would keep its data
    // in compressed streams that a text search never sees.
    if (text && (text->rfind("%PDF-", 0) == 0 || text->find('\0') != std::string::npos)) {
      text.reset();
      why = "不是文本文件（只支持 Markdown / 纯文本）";
    } else if (text && !is_valid_utf8(*text)) {
      text.reset();
      why = "不是 UTF-8 文本";
    }
    if (!text) {
      err << p.err("31", "✗") << " 读取失败 " << shown << ": " << why << "\n";
      code = std::max(code, 1);
      continue;
    }
    int c = 0;
    if (verify) {
      c = verify_one(shown, *text, s, as_json, env, p);
    } else if (apply) {
      // -o counts only for a single input; with several, each result would replace the one before
      // it.
      fs::path target =
          inputs.size() == 1 && out_opt ? exporting::expand_tilde(*out_opt) : default_target(path);
      c = apply_one(shown, path, *text, target, s, as_json, env, p);
    } else {
      c = scan_one(shown, *text, s, as_json, env, p);
    }
    // The highest code wins, whatever the order: inputs ending in 0, 2 and 1 give 2.
    code = std::max(code, c);
  }
  env.out->flush();
  return code;
}

}  // namespace varo::cli
