/*
 * Lists a link with varo, reads the JSON answer into a page and keeps the state from which the
 * Import page draws and picks entries. A listing passes from list_pick_start, which records a run
 * under a fresh generation, through list_pick_job, which touches no State, to list_pick_apply,
 * which finds the run by that generation, removes it and stores the result if no later run was
 * started. The page and its ticks are replaced and cleared together, because toggling, taking and
 * drawing match them by index.
 */
#include "desktop/shell/list_pick/list_pick.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "desktop/cli/live.h"
#include "desktop/records/recipe_summary.h"  // unicode_trim

namespace varo_desktop::shell::list_pick {

using nlohmann::json;

namespace {

// The parser marks only non-negative integers as unsigned, so -1, 2.5 and "2" all give nullopt
// instead of being converted.
std::optional<uint64_t> count_at(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::string fill(std::string templ, const std::string& v) {
  auto p = templ.find("{}");
  if (p != std::string::npos) templ.replace(p, 2, v);
  return templ;
}

}  // namespace

std::vector<std::string> list_pick_args(const std::string& link) { return {link, "--list-only", "--json"}; }

Outcome list_page_read(const std::string& answer, const std::string& link) {
  // With exceptions off, malformed text gives a discarded value. That is no object, so it ends in
  // the same Shape failure as a wrong type.
  json j = json::parse(answer, nullptr, false);
  if (!j.is_object() || !j.contains("type") || j["type"] != "expand")
    return cli::RunError::shape("不是列表结果");
  auto entries = j.find("entries");
  if (entries == j.end() || !entries->is_array()) return cli::RunError::shape("没有 entries");
  ListPage p;
  p.link = link;
  for (const auto& e : *entries) {
    // A malformed entry is dropped without failing the list, so `entries` can be shorter than the
    // array in the answer.
    if (!e.is_object() || !e.contains("url") || !e["url"].is_string()) continue;
    ListEntry x;
    x.url = e["url"].get<std::string>();
    if (auto t = e.find("title"); t != e.end() && t->is_string()) x.title = t->get<std::string>();
    if (auto b = e.find("in_library"); b != e.end() && b->is_boolean()) x.in_library = b->get<bool>();
    p.entries.push_back(std::move(x));
  }
  p.total = count_at(j, "total");
  if (auto st = j.find("stopped"); st != j.end() && st->is_object()) p.stopped_page = count_at(*st, "page");
  if (auto t = j.find("title"); t != j.end() && t->is_string()) {
    // A title of nothing but whitespace stays unset, which lets the card fall back to its generic
    // title.
    std::string title = records::unicode_trim(t->get<std::string>());
    if (!title.empty()) p.title = std::move(title);
  }
  p.skipped_other = count_at(j, "skipped_other").value_or(0);
  if (auto t = j.find("truncated"); t != j.end() && t->is_boolean()) p.truncated = t->get<bool>();
  return p;
}

Outcome list_pick_job(const std::string& link, const cli::CancelHandle& token,
                      const std::optional<std::filesystem::path>& program) {
  auto args = list_pick_args(link);
  auto r = program ? cli::cli_answer_run(*program, args, kListSecs, token)
                   : cli::cli_run_json_full(args, kListSecs, token);
  if (!r.ok()) {
    // This one error code becomes an outcome of its own, so that list_pick_apply queues the link
    // instead of reporting a failure.
    if (cli::run_error_code(r.error().error) == "not_a_list") return NotAList{};
    return r.error().error;
  }
  return list_page_read(r.value().json, link);
}

std::optional<Run> list_pick_start(State& s, const std::string& link, Clock::time_point now) {
  // A duplicate returns before anything is changed, so the shown list and the hint survive it.
  // Finished runs are erased, so the same link can be listed again later.
  for (const auto& r : s.runs)
    if (r.link == link) return std::nullopt;
  // The counter is never reset, not even when all runs are stopped, so a late answer cannot match
  // a newer run.
  Run r{link, now, cli::new_token(), ++s.generation};
  s.runs.push_back(r);
  s.page.reset();
  s.checked.clear();
  s.hint.reset();
  return r;
}

Applied list_pick_apply(State& s, uint64_t generation, const Outcome& outcome,
                        const std::optional<std::string>& submitted,
                        const std::optional<std::string>& box_text) {
  Applied a;
  auto it =
      std::find_if(s.runs.begin(), s.runs.end(), [&](const Run& r) { return r.generation == generation; });
  // A stopped or already answered run is no longer in the list, and its answer changes nothing.
  if (it == s.runs.end()) return a;
  a.found = true;
  if (it->token) it->token->cancel();
  std::string link = it->link;
  s.runs.erase(it);
  a.link_box = submitted && box_text && records::unicode_trim(*box_text) == *submitted;
  // Compared with the last number handed out, not with the runs still going: once run 2 has
  // started, run 1 stays old even if run 2 finishes first.
  bool newest = generation == s.generation;
  if (std::holds_alternative<NotAList>(outcome)) {
    a.to_queue = true;
  } else if (const auto* e = std::get_if<cli::RunError>(&outcome)) {
    a.link_box = false;
    if (e->kind != cli::RunError::Kind::Cancelled) {
      a.log = "列表没读到：" + cli::run_error_detail(*e);
      if (newest) s.hint = cli::run_error_message(*e, 3);
    }
  } else if (newest) {
    const auto& page = std::get<ListPage>(outcome);
    s.checked.clear();
    // Ticks are built in entry order, one for each entry; those already in the library start
    // unticked.
    for (const auto& e : page.entries) s.checked.push_back(!e.in_library);
    s.page = page;
  } else {
    a.link_box = false;
  }
  return a;
}

void list_pick_stop(State& s) {
  for (auto& r : s.runs)
    if (r.token) r.token->cancel();
  s.runs.clear();
}

std::optional<std::string> list_pick_source(const State& s) {
  if (s.page) return s.page->link;
  // Runs are appended as they start, so the last one is the newest.
  if (!s.runs.empty()) return s.runs.back().link;
  return std::nullopt;
}

void list_pick_dismiss(State& s) {
  list_pick_stop(s);
  s.page.reset();
  s.checked.clear();
}

bool list_pick_toggle(State& s, size_t index) {
  if (!s.page || index >= s.page->entries.size() || index >= s.checked.size()) return false;
  if (s.page->entries[index].in_library) return false;
  s.checked[index] = !s.checked[index];
  return true;
}

std::vector<ListEntry> list_pick_take(State& s) {
  std::vector<ListEntry> out;
  if (s.page)
    for (size_t i = 0; i < s.page->entries.size(); ++i)
      if (i < s.checked.size() && s.checked[i] && !s.page->entries[i].in_library)
        out.push_back(s.page->entries[i]);
  s.page.reset();
  s.checked.clear();
  return out;
}

json list_slot_view(const State& s, Clock::time_point now) {
  // Runs are looked at before the page, so one that has gone on for 300 ms shows as reading even
  // when a page is set. The first comparison keeps a start later than `now` from counting.
  for (const auto& r : s.runs)
    if (now >= r.started && now - r.started >= std::chrono::milliseconds(300))
      return {{"kind", "reading"}, {"text", "正在读取列表…"}};
  if (!s.page) return nullptr;
  const auto& p = *s.page;
  size_t held = 0, chosen = 0;
  json rows = json::array();
  for (size_t i = 0; i < p.entries.size(); ++i) {
    const auto& e = p.entries[i];
    held += e.in_library;
    bool on = i < s.checked.size() && s.checked[i];
    chosen += on;
    rows.push_back({{"title", e.title.empty() ? e.url : e.title},
                    {"url", e.url},
                    {"checked", on},
                    {"in_library", e.in_library}});
  }
  std::string summary = fill("读出 {} 条", std::to_string(p.entries.size()));
  if (held) summary += fill("，其中 {} 条已在库里", std::to_string(held));
  summary += "。";
  if (p.skipped_other) summary += fill("另有 {} 条这里导不了，跳过。", std::to_string(p.skipped_other));
  if (p.truncated) summary += "列表后面还有，这次只读了前面这些。";
  if (p.stopped_page)
    summary += fill("读到第 {} 页时被网站拦下，停在这里，稍后可以再试。", std::to_string(*p.stopped_page));
  return {{"kind", "card"},
          {"title", p.title ? "《" + *p.title + "》" : "这个列表"},
          {"summary", summary},
          {"entries", rows},
          {"import_label", fill("导入 {} 条", std::to_string(chosen))},
          {"import_enabled", chosen > 0}};
}

}  // namespace varo_desktop::shell::list_pick
