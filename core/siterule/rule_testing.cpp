// A user rule's own test cases, run on the saved pages in `fixtures/` beside
// the rule file, with this rule as the only one.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "core/items/text_util.h"
#include "core/siterule/page_convert.h"
#include "core/siterule/rule_exec.h"
#include "core/siterule/rule_load.h"
#include "core/siterule/rule_tools.h"
#include "libs/platform/clock.h"

namespace varo::siterule {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each string is quoted and escaped as JSON, so a mismatch message tells the one text "a, b" from
// the two texts "a" and "b". No strings gives "[]".
std::string rule_testing_list_text(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + json(v[i]).dump();
  return out + "]";
}

// Brings a wanted value into list form so that run_case can compare it with the texts of a field.
// A lone value becomes a list of one, a value that is not a string becomes its JSON text (5 gives
// "5"), and an empty array gives an empty list, which asks that the field have no text.
std::vector<std::string> expected_texts(const json& v) {
  std::vector<std::string> out;
  auto one = [](const json& x) { return x.is_string() ? x.get<std::string>() : x.dump(); };
  if (v.is_array())
    for (const auto& e : v) out.push_back(one(e));
  else
    out.push_back(one(v));
  return out;
}

// A line loses one trailing CR, and a final newline starts no extra line: "a\r\n" and "a" both
// give the one line "a". An empty text gives no lines.
std::vector<std::string> split_lines(std::string_view t) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < t.size()) {
    size_t nl = t.find('\n', at);
    std::string line(t.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

// The first line where the texts differ, or "长度不同".
std::string first_difference(std::string_view a, std::string_view b) {
  auto la = split_lines(a), lb = split_lines(b);
  for (size_t i = 0; i < la.size() && i < lb.size(); ++i)
    if (la[i] != lb[i]) return fmt::format("第 {} 行起不同", i + 1);
  // Reached when one text's lines begin the other's, and also when the texts differ only in CR
  // line ends or the final newline, since split_lines drops both.
  return "长度不同";
}

// Shortens only what a problem message shows; run_case compares the full text. The notice is added
// after the cut, so the result can be longer than kCap.
std::string shown_markdown(const std::string& md) {
  constexpr size_t kCap = 16384;
  if (md.size() <= kCap) return md;
  return std::string(items::truncate_bytes(md, kCap)) + fmt::format("\n…（已截断，只列前 {} 字节）", kCap);
}

// Gives the rules tried, in order, with their outcomes, for example [("news", no_item)].
std::string tried_text(const ApplyResult& a) {
  std::string out = "[";
  for (size_t i = 0; i < a.tried.size(); ++i)
    out +=
        (i ? ", " : "") + fmt::format("(\"{}\", {})", a.tried[i].first, rule_outcome_name(a.tried[i].second));
  return out + "]";
}

// Midnight UTC at the start of the day, so the frozen clock does not depend on the machine's time
// zone.
std::chrono::system_clock::time_point day_start(const Ymd& d) {
  using namespace std::chrono;
  return sys_days(year{d.year} / month{d.month} / day{d.day});
}

// Runs one case and returns its problems; an empty list is a pass. An unreadable page or unusable
// address ends the case at once, because the later steps need both.
std::vector<std::string> run_case(const Case& c, const CompiledRulePtr& rule, const fs::path& folder) {
  std::vector<std::string> problems;
  const fs::path fixtures = folder / "fixtures";
  auto page = rule_file_read(fixtures / c.fixture);
  if (!page.text) return {fmt::format("用例页 fixtures/{} 读不了：{}", c.fixture, page.error)};
  // The case's own url wins; the rule's [source] url is the fallback.
  std::optional<std::string> address = c.url;
  if (!address && rule->rule.source) address = rule->rule.source->url;
  if (!address) return {"用例没写 url，规则也没写 [source] url"};
  auto url = items::url_parse(*address);
  if (!url || url->host.empty() || (url->scheme != "http" && url->scheme != "https"))
    return {fmt::format("网址 {} 不对：{}", *address, url ? "不是带主机的 http(s) 网址" : "认不出来")};
  const std::vector<CompiledRulePtr> only{rule};
  // A reject case is settled here: its golden and expect are not looked at. Only the reason code
  // is compared, not the wording of the refusal.
  if (c.reject) {
    platform::FakeClock clock;
    auto got = clip_page_convert(*page.text, *url, only, clock);
    if (auto* r = std::get_if<PageRefusal>(&got)) {
      if (r->reason != *c.reject)
        problems.push_back(fmt::format("应以 {} 被拒，实际是：{}", *c.reject, r->text));
    } else {
      problems.push_back(fmt::format("应以 {} 被拒，却收下了", *c.reject));
    }
    return problems;
  }
  // A golden problem does not end the case, so the expect checks below can add theirs to the same
  // report.
  if (c.golden) {
    auto golden = rule_file_read(fixtures / *c.golden);
    std::optional<Ymd> checked =
        rule->rule.source ? rules_parse_date(rule->rule.source->checked) : std::nullopt;
    if (!golden.text) {
      problems.push_back("golden 那份文件读不了");
    } else if (!checked) {
      problems.push_back("golden 要按 [source] checked 那天冻住时钟，规则没写或写错了");
    } else {
      // The rendering is done at a fixed time, so whatever it takes from the clock comes out the
      // same on each run.
      platform::FakeClock frozen(day_start(*checked));
      auto got = clip_page_convert(*page.text, *url, only, frozen);
      if (auto* r = std::get_if<PageRefusal>(&got)) {
        problems.push_back("golden：这一页收不进来：" + r->text);
      } else if (const auto& md = std::get<std::string>(got); md != *golden.text) {
        const std::string shown = shown_markdown(md);
        problems.push_back(fmt::format("golden：渲染出的 md 与期望的不一样（{}）；渲染出的是：\n{}",
                                       first_difference(md, *golden.text), shown));
      }
    }
  }
  // The expect checks need the fields and sections themselves, not the markdown, so the rule is
  // applied again directly to the page's tags.
  const auto tags = meta::html_meta_tags(*page.text);
  const ApplyResult applied = site_rule_apply(only, tags, *url);
  if (!applied.locked) {
    problems.push_back("这一页没有哪份规则取到条目：" + tried_text(applied));
    return problems;
  }
  if (*applied.locked != rule->rule.id) {
    problems.push_back(fmt::format("这一页锁定的是 {}，不是这份规则", *applied.locked));
    return problems;
  }
  // Past this point the rule has locked the page, so even a case without golden or expect has
  // checked that much.
  const AssembledItem item = site_item_assemble(tags, *url, applied);
  if (!c.expect) return problems;
  for (const auto& [key, want] : c.expect->item) {
    // An object is compared key by key, looked up in the item's ext first and in the captured
    // structs second. Only the keys the case names are checked. A key not found counts as "", so
    // wanting "" passes when the key is absent.
    if (want.is_object()) {
      json found = json::object();
      if (auto it = item.meta.ext.find(key); it != item.meta.ext.end())
        found = *it->second;
      else if (auto st = applied.run.capture->structs.find(key); st != applied.run.capture->structs.end())
        found = json(st->second);
      for (const auto& [sub, v] : want.items()) {
        const std::string expected = v.is_string() ? v.get<std::string>() : v.dump();
        std::string got;
        if (found.is_object() && found.contains(sub))
          got = found[sub].is_string() ? found[sub].get<std::string>() : found[sub].dump();
        if (expected != got)
          problems.push_back(fmt::format("expect.item.{}.{}：要 {}，取到 {}", key, sub, json(expected).dump(),
                                         json(got).dump()));
      }
      continue;
    }
    // The whole lists must be equal: the order and number of texts count, not just their presence.
    const auto expected = expected_texts(want);
    const auto found = assembled_field_texts(item, key);
    if (expected != found)
      problems.push_back(
          fmt::format("expect.item.{}：要 {}，取到 {}", key, rule_testing_list_text(expected), rule_testing_list_text(found)));
  }
  for (const auto& [key, want] : c.expect->sections) {
    auto it = item.sections.find(key);
    if (it == item.sections.end()) {
      // An absent section is a problem only if the case asks something of it. One with nothing but
      // not_contains passes, as text that is not there cannot hold the unwanted words. A min_chars
      // of 0 still asks for the section.
      if (want.required || want.min_chars || !want.contains.empty())
        problems.push_back(fmt::format("expect.sections.{}：这一节没取到", key));
      continue;
    }
    const std::string& text = it->second;
    // Characters, not bytes: "第二段。" counts 4, though it takes 12 bytes.
    const size_t chars = items::utf8_length(text);
    if (want.min_chars && chars < *want.min_chars)
      problems.push_back(
          fmt::format("expect.sections.{}：只有 {} 个字，要至少 {}", key, chars, *want.min_chars));
    for (const auto& s : want.contains)
      if (text.find(s) == std::string::npos)
        problems.push_back(fmt::format("expect.sections.{}：没有「{}」", key, s));
    for (const auto& s : want.not_contains)
      if (text.find(s) != std::string::npos)
        problems.push_back(fmt::format("expect.sections.{}：不该有「{}」", key, s));
  }
  std::vector<std::string> codes;
  std::vector<std::string> shown;
  for (const auto& f : item.meta.findings) {
    codes.push_back(f.code);
    shown.push_back(fmt::format("{}（{}）", f.code, f.message));
  }
  // Codes must match in order and number, and this runs whenever expect is written, so leaving out
  // warnings asks for none. The message shows the findings with their text, but that text is not
  // compared.
  if (codes != c.expect->warnings)
    problems.push_back(
        fmt::format("expect.warnings：要 {}，实际 {}", rule_testing_list_text(c.expect->warnings), rule_testing_list_text(shown)));
  return problems;
}

}  // namespace

// A fault of the rule as a whole goes into error and leaves cases empty; a fault of one case goes
// into that case's problems. A caller has to look at both.
RunReport site_rule_test_file(const fs::path& path) {
  RunReport report;
  report.id = file_stem_text(path);
  report.path = path;
  auto text = rule_file_read(path);
  if (!text.text) {
    report.error = text.error;
    return report;
  }
  if (!rule_is_format2(*text.text)) {
    report.error = "旧格式（第 1 版）：先转成第 2 版：" + migrate_command_hint(path);
    return report;
  }
  auto parsed = site_rule_parse(*text.text);
  if (auto* e = std::get_if<std::string>(&parsed)) {
    report.error = *e;
    return report;
  }
  // The id handed over is the file's stem, so a rule whose own id differs from its file name fails
  // here, before a case runs.
  auto compiled = site_rule_compile(report.id, *text.text, true);
  if (auto* e = std::get_if<std::string>(&compiled)) {
    report.error = *e;
    return report;
  }
  const CompiledRulePtr rule = std::get<CompiledRulePtr>(compiled);
  // A bare "news.toml" has no parent path; "." makes its pages come from "./fixtures".
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (const auto& c : rule->rule.tests) report.cases.push_back({c.fixture, run_case(c, rule, folder)});
  return report;
}

}  // namespace varo::siterule
