#include "cli/commands/kb_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/convert/paint.h"
#include "cli/dispatch/dispatch.h"
#include "cli/library/note_commands.h"
#include "cli/library/path_args.h"
#include "core/account/cloud.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/fs/trash.h"
#include "core/knowledge/card_landing.h"
#include "core/knowledge/edit_lock.h"
#include "core/knowledge/job_client.h"
#include "core/knowledge/topic.h"
#include "core/knowledge/topic_swap.h"
#include "core/library/handle.h"
#include "core/library/identity.h"
#include "core/library/knowledge/walks.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "core/work/stop.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/platform/terminal.h"

namespace varo::cli {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varo::knowledge;

namespace {

constexpr const char* kFeature = "知识库的 AI 功能";

std::optional<fs::path> root_above_folder(const fs::path& path, const std::string& folder) {
  for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
    if (p.filename() == folder) {
      const fs::path root = p.parent_path();
      std::error_code ec;
      if (fs::is_directory(root / folder, ec)) return root;
      return std::nullopt;
    }
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

bool inside(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi)
    if (pi == p.end() || *pi != *ri) return false;
  return true;
}

std::optional<std::string> digest_of_file(const fs::path& p) {
  std::string text;
  try {
    text = platform::read_file(p);
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable document simply has no digest
  }
  if (!library::is_valid_utf8(text)) return std::nullopt;
  return source_digest(text);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<fs::path> library_root_by_folder(const fs::path& path, const std::string& folder) {
  if (auto root = root_above_folder(path, folder)) {
    if (inside(library::canonical_path_lenient(path), library::canonical_path_lenient(*root))) return root;
  }
  return root_above_folder(library::canonical_path_lenient(path), folder);
}

std::string stopped_line(bool topic, uint64_t count) {
  if (count == 0) return "已停下，额度已退回";
  if (topic) return fmt::format("已停下：专题没做成，顺带做好的 {} 张卡片已放进库里", count);
  return fmt::format("已停下：做好的 {} 张已放进库里，只扣这 {} 张", count, count);
}

namespace {

std::ostream& out_of(const DispatchEnv& env) { return env.out ? *env.out : std::cout; }
std::ostream& err_of(const DispatchEnv& env) { return env.err ? *env.err : std::cerr; }

bool out_colors(const DispatchEnv& env) {
  if (env.real_process) return platform::colors_enabled(platform::Stream::Out);
  return false;
}

CloudContext cloud_context(const DispatchEnv& env, bool json_lines) {
  CloudCredentials creds;
  try {
    creds = cloud_login_required("");
  } catch (const Error&) {
    throw Error::of(SignInRequired{kFeature});
  }
  CloudContext c{cloud_http_client_builder(creds.base)
                     .connect_timeout(std::chrono::seconds(10))
                     .timeout(std::chrono::seconds(60))
                     .build(),
                 creds.base, creds.token, KbSinks{}, env.clock ? env.clock : &platform::system_clock()};
  c.sinks.out = &out_of(env);
  c.sinks.err = &err_of(env);
  c.sinks.json = json_lines;
  c.sinks.colors = stderr_colors(env);
  return c;
}

ConfirmIo confirm_io(const DispatchEnv& env) {
  return ConfirmIo{[&env](const std::string& prompt) {
    if (!env.stdin_terminal || !env.in) throw Error::of(ConfirmRequired{});
    std::ostream& err = err_of(env);
    err << prompt << std::flush;
    std::string line;
    if (!std::getline(*env.in, line)) {
      if (env.in->bad()) throw Error("读不到回答");
      line = "n";
    }
    auto b = line.find_first_not_of(" \t\r");
    auto e = line.find_last_not_of(" \t\r");
    line = b == std::string::npos ? "" : line.substr(b, e - b + 1);
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (line.empty() || line == "y" || line == "yes") return true;
    err << "已取消。\n";
    return false;
  }};
}

// The stop watch of a cloud run: held when this run claimed it; its pauses
// then race the stop signal, and handing it back arms the second Ctrl+C.
StopWatchState stop_watch_take(const DispatchEnv& env) {
  StopWatchState s;
  platform::Clock* clock = env.clock ? env.clock : &platform::system_clock();
  if (env.real_process) {
    auto [claimed, already] = stop_watch_claim();
    s.held = claimed;
    s.stop_pending = already;
  }
  s.pause = [clock, &s](std::chrono::milliseconds d) {
    if (s.held) return stop_signal_wait_for(d).has_value();
    clock->sleep_for(d);
    return false;
  };
  s.hand_back = [](const std::string& message) { stop_watch_task(true, message); };
  return s;
}

struct CheckedDocs {
  fs::path root;
  std::vector<DocEntry> docs;
};

CheckedDocs docs_check(const std::vector<std::string>& paths) {
  if (paths.empty()) throw Error("至少给一份文档");
  CheckedDocs out;
  std::set<std::string> seen;
  for (const auto& typed : paths) {
    std::error_code ec;
    fs::path abs = fs::absolute(expand_tilde(typed), ec);
    if (ec) throw Error(ec.message()).wrap(fmt::format("找不到 {}", typed));
    abs = abs.lexically_normal();
    if (!is_file(abs)) throw Error(fmt::format("不是文件：{}", abs.string()));
    auto root = library_root_by_folder(abs, "docs");
    if (!root) throw Error(fmt::format("这份文档不在库的 docs/ 文件夹里：{}", abs.string()));
    if (out.root.empty())
      out.root = *root;
    else if (*root != out.root)
      throw Error(fmt::format("这些文档不在同一间库里：{} 与 {}", out.root.string(), root->string()));
    std::string rel;
    if (inside(abs, *root)) rel = abs.lexically_relative(*root).generic_string();
    if (!seen.insert(rel).second) continue;
    out.docs.push_back({abs, rel, digest_of_file(abs)});
  }
  return out;
}

struct OpenLibrary {
  library::WriteHandle handle;
  EditLock lock;
};

OpenLibrary docs_recheck_locked(const CheckedDocs& checked, platform::Clock& clock) {
  OpenLibrary open{library::library_open_guarded(checked.root), {}};
  open.lock = edit_lock_take(checked.root, clock);
  for (const auto& d : checked.docs) {
    const bool same = is_file(d.path) && (!d.digest || digest_of_file(d.path) == d.digest);
    if (!same) throw Error(fmt::format("这份文档刚被挪走或改过，再运行一次：{}", d.rel));
  }
  return open;
}

void policy_check(const std::vector<fs::path>& paths) {
  if (auto refusal = engine::cloud_allowed_check(engine::Purpose::CloudGeneration, paths)) throw *refusal;
}

int kb_capabilities(Cli& cli, const DispatchEnv& env) {
  const bool json_lines = cli.command->args.flag("json");
  CloudContext c = cloud_context(env, json_lines);
  Capabilities caps = cloud_capabilities(c);
  std::ostream& out = out_of(env);
  if (json_lines) {
    out << json{{"capabilities", caps.names}, {"limits", json::parse(caps.limits)}}.dump() << "\n";
    return 0;
  }
  if (caps.names.empty()) {
    out << "云端没有声明新能力\n";
  } else {
    for (size_t i = 0; i < caps.names.size(); ++i) out << (i ? "\n" : "") << caps.names[i];
    out << "\n";
  }
  if (auto n = limits_topic_docs(caps.limits)) out << fmt::format("一个专题最多 {} 份文档\n", *n);
  return 0;
}

json result_doc_notes(json result, const std::vector<std::string>& changed,
                      const std::vector<std::string>& missing, uint64_t unattributed, const KbSinks& s) {
  result["changed_docs"] = changed;
  result["missing_docs"] = missing;
  result["unattributed"] = unattributed;
  if (!s.json && s.err) {
    std::vector<std::string> all = changed;
    all.insert(all.end(), missing.begin(), missing.end());
    if (!all.empty()) {
      std::string joined;
      for (size_t i = 0; i < all.size(); ++i) joined += (i ? "、" : "") + all[i];
      *s.err << paint("33", "⚠", s.colors) << " "
             << fmt::format("这几份文档在提交之后改过或挪走了，做好的卡片照样放进了库里：{}", joined) << "\n";
    }
    if (unattributed > 0) *s.err << fmt::format("  其中 {} 张没记上出自哪份文档", unattributed) << "\n";
  }
  return result;
}

int kb_make_cards(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const bool json_lines = a.flag("json");
  const std::vector<std::string> typed = a.all("files");
  const bool fetch_only = a.flag("fetch_only");
  const std::optional<std::string> user_key = a.get("idempotency_key");

  // The frame: sign-in, the client, the processing policy of every library.
  CloudContext c = cloud_context(env, json_lines);
  {
    std::vector<fs::path> expanded;
    for (const auto& t : typed) expanded.push_back(expand_tilde(t));
    policy_check(expanded);
  }

  // The documents.
  if (fetch_only && !user_key) throw Error("只取回（--fetch-only）要带 --idempotency-key");
  std::vector<std::string> present = typed, missing;
  if (fetch_only) {
    present.clear();
    for (const auto& t : typed) (is_file(expand_tilde(t)) ? present : missing).push_back(t);
    if (present.empty()) throw Error("这一单的文档都不在原处了，没法取回；把文档放回原处再试");
  }
  CheckedDocs checked = docs_check(present);
  OpenLibrary open = docs_recheck_locked(checked, *c.clock);

  StopWatchState stop;
  std::string record;
  UploadOutcome up;
  if (fetch_only) {
    stop = stop_watch_take(env);
    record = job_resume_by_key(c, "/compile-jobs", *user_key, "取回卡片");
    up = docs_match_job(c, "/compile-jobs", json::parse(record)["job_id"].get<std::string>(), "取回卡片",
                        checked.docs, digest_of_file);
  } else {
    up = docs_upload(c, checked.docs, digest_of_file);
    const json ids = up.item_ids;
    const json estimate = cloud_post_json(
        {&c, "/compilations/estimate", json{{"item_ids", ids}}.dump(), "生成卡片预估", std::nullopt});
    const bool go =
        estimate_confirm(c, estimate.dump(), "生成卡片", fmt::format("{} 份文档", checked.docs.size()),
                         std::nullopt, a.flag("estimate"), cli.yes, confirm_io(env));
    if (!go) return 0;
    stop = stop_watch_take(env);
    record = job_start({&c, "/compilations", json{{"item_ids", ids}}.dump(), "生成卡片", std::nullopt},
                       user_key, [] { return library::uuid_v4(); });
  }
  const json rec = json::parse(record);
  const std::string job_id = rec["job_id"].get<std::string>();
  PollResult polled = job_poll(c, "/compile-jobs/" + url_segment(job_id), "生成卡片",
                               rec["idempotency_key"].get<std::string>(), stop, true);
  const std::vector<std::string> ids =
      job_item_ids(polled.record, up.item_ids, user_key.has_value(), "生成卡片");

  // Which documents each material of the job came from.
  std::map<std::string, std::vector<std::string>> job_items;
  for (const auto& id : ids) {
    auto it = up.item_map.find(id);
    job_items[id] = it == up.item_map.end() ? std::vector<std::string>{} : it->second;
  }
  std::vector<std::string> changed;
  for (const auto& [id, paths] : up.item_map)
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
      changed.insert(changed.end(), paths.begin(), paths.end());
  changed.insert(changed.end(), up.unmatched.begin(), up.unmatched.end());

  CardLanding landed = cards_fetch_land(c, checked.root, job_items, up.digest_map);

  json written = json::array();
  for (const auto& w : landed.written)
    written.push_back({{"path", w.path.string()}, {"title", w.title}, {"kind", w.kind}});
  json result = {{"type", "result"}, {"job_id", job_id}, {"written", written}, {"skipped", landed.kept}};
  if (polled.outcome != PollOutcome::Completed) result["cancelled"] = true;
  if (polled.outcome == PollOutcome::Partial) result["failed"] = true;
  result = result_doc_notes(result, changed, missing, landed.unattributed, c.sinks);
  event_emit(c.sinks, result);
  if (!json_lines) {
    std::ostream& out = out_of(env);
    const uint64_t count = landed.written.size() + landed.kept;
    switch (polled.outcome) {
      case PollOutcome::Completed:
        out << paint("32", "✓", out_colors(env)) << " "
            << fmt::format("写进库里 {} 张卡片{}：{}", landed.written.size(),
                           landed.kept ? fmt::format("（{} 张库里已有，没动）", landed.kept) : std::string(),
                           cards_dir(checked.root).string())
            << "\n";
        break;
      case PollOutcome::Cancelled:
        out << stopped_line(false, count) << "\n";
        break;
      case PollOutcome::Partial:
        out << fmt::format("生成卡片没做完：{} 张卡片已放进库里，没做成的不扣点数", count) << "\n";
        break;
    }
  }
  return 0;
}

}  // namespace

// --- Topics -------------------------------------------------------------------

namespace {

// For the crash tests only: ORAV_DIE_AT_TOPIC_STEP=<step> ends the process at
// once, as a kill would, just after that step of landing or swapping a topic.
void topic_die_at_install() {
  auto v = platform::get_env("ORAV_DIE_AT_TOPIC_STEP");
  if (!v || v->empty()) return;
  set_topic_fault_hook([step = *v](std::string_view done) {
    if (done == step) std::_Exit(137);
  });
}

const TrashOp& system_trash() {
  static const TrashOp op = [](const fs::path& p) { move_to_trash(p); };
  return op;
}

void recover_swaps(const fs::path& root, const KbSinks& sinks) {
  swap_report_print(sinks, topic_swaps_recover(root, system_trash()));
}

std::optional<fs::path> topic_with_id(const fs::path& root, const std::string& id) {
  for (const auto& t : library::notes_walk(root, {}).topics) {
    if (t.note.id != id) continue;
    try {
      if (!topic_new_version_of(topic_intro_read(t.note.folder))) return t.note.folder;
    } catch (const Error&) {
      continue;  // an unreadable introduction is passed over
    }
  }
  return std::nullopt;
}

int kb_make_topic(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const bool json_lines = a.flag("json");
  const std::vector<std::string> typed = a.all("files");
  const bool fetch_only = a.flag("fetch_only");
  const std::optional<std::string> user_key = a.get("idempotency_key");
  const ExtraHeader direct{"X-varo-Capabilities", "topic_direct"};

  CloudContext c = cloud_context(env, json_lines);
  {
    std::vector<fs::path> expanded;
    for (const auto& t : typed) expanded.push_back(expand_tilde(t));
    policy_check(expanded);
  }
  if (fetch_only && !user_key) throw Error("只取回（--fetch-only）要带 --idempotency-key");
  std::vector<std::string> present = typed, missing;
  if (fetch_only) {
    present.clear();
    for (const auto& t : typed) (is_file(expand_tilde(t)) ? present : missing).push_back(t);
    if (present.empty()) throw Error("这一单的文档都不在原处了，没法取回；把文档放回原处再试");
  }
  CheckedDocs checked = docs_check(present);
  if (!fetch_only) {
    Capabilities caps = cloud_capabilities(c);
    if (!names_contain(caps.names, "topic_direct")) throw Error("服务端暂不支持把文档直接做成专题，稍后再试");
    if (auto limit = limits_topic_docs(caps.limits); limit && checked.docs.size() > *limit)
      throw Error(fmt::format("一个专题最多 {} 份文档，这次给了 {} 份；请分开做，什么都没扣", *limit,
                              checked.docs.size()));
  }
  OpenLibrary open = docs_recheck_locked(checked, *c.clock);
  recover_swaps(checked.root, c.sinks);

  StopWatchState stop;
  std::string record;
  UploadOutcome up;
  if (fetch_only) {
    stop = stop_watch_take(env);
    record = job_resume_by_key(c, "/curate-jobs", *user_key, "取回专题");
    up = docs_match_job(c, "/curate-jobs", json::parse(record)["job_id"].get<std::string>(), "取回专题",
                        checked.docs, digest_of_file);
  } else {
    up = docs_upload(c, checked.docs, digest_of_file);
    const json ids = up.item_ids;
    const json estimate =
        cloud_post_json({&c, "/curations/estimate", json{{"action", "book_create"}, {"item_ids", ids}}.dump(),
                         "做成专题预估", direct});
    const bool go =
        estimate_confirm(c, estimate.dump(), "做成专题", fmt::format("{} 份文档", checked.docs.size()),
                         std::nullopt, a.flag("estimate"), cli.yes, confirm_io(env));
    if (!go) return 0;
    stop = stop_watch_take(env);
    json body = {{"item_ids", ids}};
    if (auto t = a.get("title")) {
      std::string title = *t;
      auto b = title.find_first_not_of(" \t\r\n");
      auto e = title.find_last_not_of(" \t\r\n");
      title = b == std::string::npos ? "" : title.substr(b, e - b + 1);
      if (!title.empty()) body["title"] = title;
    }
    record = job_start({&c, "/curations", body.dump(), "做成专题", direct}, user_key,
                       [] { return library::uuid_v4(); });
    const json started = json::parse(record);
    if (!(started.contains("direct") && started["direct"] == true))
      err_of(env)
          << "⚠️  这个幂等键对应的是先前建的任务，未编译的文档不会进专题\n";
  }
  const json rec = json::parse(record);
  const std::string job_id = rec["job_id"].get<std::string>();
  PollResult polled = job_poll(c, "/curate-jobs/" + url_segment(job_id), "做成专题",
                               rec["idempotency_key"].get<std::string>(), stop, false);
  const std::vector<std::string> ids =
      job_item_ids(polled.record, up.item_ids, user_key.has_value(), "做成专题");
  std::map<std::string, std::vector<std::string>> job_items;
  for (const auto& id : ids) {
    auto it = up.item_map.find(id);
    job_items[id] = it == up.item_map.end() ? std::vector<std::string>{} : it->second;
  }
  std::vector<std::string> changed;
  for (const auto& [id, paths] : up.item_map)
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
      changed.insert(changed.end(), paths.begin(), paths.end());
  changed.insert(changed.end(), up.unmatched.begin(), up.unmatched.end());
  auto written_json = [](const CardLanding& l) {
    json w = json::array();
    for (const auto& x : l.written)
      w.push_back({{"path", x.path.string()}, {"title", x.title}, {"kind", x.kind}});
    return w;
  };
  std::ostream& out = out_of(env);

  if (polled.outcome != PollOutcome::Completed) {
    CardLanding landed = cards_fetch_land(c, checked.root, job_items, up.digest_map);
    json result = {{"type", "result"},
                   {"job_id", job_id},
                   {"cancelled", true},
                   {"cards", written_json(landed)},
                   {"skipped", landed.kept}};
    result = result_doc_notes(result, changed, missing, landed.unattributed, c.sinks);
    event_emit(c.sinks, result);
    if (!json_lines) out << stopped_line(true, landed.written.size() + landed.kept) << "\n";
    return 0;
  }

  const json done = json::parse(polled.record);
  const json* result_obj = done.contains("result") && done["result"].is_object() ? &done["result"] : nullptr;
  if (!result_obj || !result_obj->contains("book_id") || !(*result_obj)["book_id"].is_string())
    throw Error("做成专题：任务完成了却没给专题号");
  const std::string book_id = (*result_obj)["book_id"].get<std::string>();
  json book = json::parse(cloud_get_ok(c, cloud_api_url(c.base, "/books/" + url_segment(book_id)), "取专题"),
                          nullptr, false);
  if (book.is_discarded()) throw Error("专题解析失败");
  const json topic_record = book.contains("data") ? book["data"] : json();

  std::set<std::string> skipped_ids;
  if (result_obj->contains("skipped_items") && (*result_obj)["skipped_items"].is_array())
    for (const auto& e : (*result_obj)["skipped_items"])
      if (e.contains("id") && e["id"].is_string()) skipped_ids.insert(e["id"].get<std::string>());
  TopicLandRequest req;
  req.record = topic_record.dump();
  req.source_items.emplace();
  for (const auto& [id, paths] : job_items) {
    if (skipped_ids.count(id)) continue;
    for (const auto& p : paths) {
      req.sources.push_back(p);
      req.source_items->push_back(id);
    }
  }
  fs::path placed;
  uint64_t chapters = 0;
  if (auto existing = topic_with_id(checked.root, book_id)) {
    placed = *existing;
    chapters = topic_fingerprints(placed).size() - 1;  // its chapter notes, the introduction aside
  } else {
    TopicLanded landed = topic_land(checked.root, c, req);
    placed = topic_place(checked.root, landed.staging, landed.title);
    topic_fault("topic_placed");
    chapters = landed.chapters;
  }
  CardLanding cards = cards_fetch_land(c, checked.root, job_items, up.digest_map);
  const std::vector<std::string> skipped = skipped_item_names(polled.record);
  json result = {{"type", "result"},        {"job_id", job_id},     {"book_id", book_id},
                 {"path", placed.string()}, {"chapters", chapters}, {"cards", written_json(cards)},
                 {"skipped", skipped}};
  result = result_doc_notes(result, changed, missing, cards.unattributed, c.sinks);
  event_emit(c.sinks, result);
  if (!json_lines) {
    out << paint("32", "✓", out_colors(env)) << " "
        << fmt::format("做成专题（{} 章）：{}", chapters, placed.string()) << "\n";
    if (!cards.written.empty()) out << fmt::format("  顺带写进库里 {} 张卡片", cards.written.size()) << "\n";
    if (!skipped.empty()) {
      std::string joined;
      for (size_t i = 0; i < skipped.size(); ++i) joined += (i ? "、" : "") + skipped[i];
      out << paint("33", "⚠", out_colors(env)) << " " << fmt::format("这几篇没编译成、没收进专题：{}", joined)
          << "\n";
    }
  }
  return 0;
}

bool plain_folder_name(const std::string& n) {
  if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos ||
      n.find('\\') != std::string::npos)
    return false;
  return fs::path(n).has_filename() && !fs::path(n).has_root_path();
}

int kb_switch_topic(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const bool json_lines = a.flag("json");
  KbSinks sinks{&out_of(env), &err_of(env), json_lines, stderr_colors(env)};
  std::error_code ec;
  const fs::path v = fs::absolute(expand_tilde(a.get("dir").value_or("")), ec).lexically_normal();
  if (ec) throw Error(ec.message());
  fs::path vdir = v;
  if (!vdir.has_filename()) vdir = vdir.parent_path();
  auto root = library_root_by_folder(vdir / "_index.md", "topics");
  if (!root) throw Error(fmt::format("这里不是库里的专题文件夹：{}", vdir.string()));
  platform::Clock& clock = env.clock ? *env.clock : platform::system_clock();
  library::WriteHandle handle = library::library_open_guarded(*root);
  EditLock lock = edit_lock_take(*root, clock);
  recover_swaps(*root, sinks);

  TopicIntro intro = topic_intro_read(vdir);
  const auto n = topic_new_version_of(intro);
  if (!n) throw Error(fmt::format("这不是另存的新版，不用换：{}", vdir.string()));
  if (!plain_folder_name(*n))
    throw Error(fmt::format("这份新版记的原专题「{}」不是 topics 下的一个文件夹名，没有换", *n));
  const fs::path t = topics_dir(*root) / *n;
  std::string original;
  std::optional<std::string> trashed_as, kept_reason;
  std::optional<fs::path> kept_at;
  if (!platform::exists_nofollow(t)) {
    front_matter_set_text(*intro.front_matter, "new_version_of", std::nullopt);
    topic_intro_write(intro);
    bool moved = false;
    try {
      moved = platform::rename_no_replace(vdir, t);
    } catch (const std::exception& e) {
      throw Error(e.what()).wrap(fmt::format("没能把 {} 放到 {}", vdir.string(), t.string()));
    }
    if (!moved) throw Error(fmt::format("没能把 {} 放到 {}", vdir.string(), t.string()));
    original = "gone";
  } else {
    TopicIntro orig;
    try {
      orig = topic_intro_read(t);
    } catch (const Error& e) {
      throw e.with(fmt::format("{} 不是专题了，没有换", t.string()));
    }
    if (topic_id(orig) != topic_id(intro) || topic_new_version_of(orig))
      throw Error(fmt::format("{} 不是这份新版的原版，没有换", t.string()));
    const fs::path s = topics_dir(*root) / ("." + topic_folder_slug(*n) + "." + library::uuid_v4() + ".tmp");
    SwapJournal j = topic_swap_begin(*root, t, s);
    bool moved = false;
    try {
      moved = platform::rename_no_replace(vdir, s);
    } catch (const std::exception&) {
      moved = false;  // reported below
    }
    if (!moved) throw Error(fmt::format("没能挪动 {}", vdir.string()));
    topic_fault("staged_moved");
    auto roll_back = [&](const Error& e) -> Error {
      if (!platform::exists_nofollow(s)) {
        swap_journal_close(j);
        return e;
      }
      try {
        const fs::path back = topic_place_as_version(*root, s, t);
        swap_journal_close(j);
        return e.with(fmt::format("没有换，新版仍在 {}", back.string()));
      } catch (const Error&) {
        return e;  // the journal stays for the next recovery
      }
    };
    try {
      TopicIntro staged = topic_intro_read(s);
      front_matter_set_text(*staged.front_matter, "new_version_of", std::nullopt);
      topic_intro_write(staged);
    } catch (const Error& e) {
      throw roll_back(e);
    }
    try {
      system_trash()(t);
      original = "trashed";
      trashed_as = t.filename().string();
    } catch (const Error& e) {
      try {
        kept_at = topic_place_as_version(*root, t, t);
        original = "kept";
        kept_reason = e.message();
      } catch (const Error& e2) {
        throw roll_back(e2);
      }
    }
    topic_fault("original_moved");
    try {
      if (!platform::rename_no_replace(s, t)) throw Error(fmt::format("新版没能放到 {}", t.string()));
    } catch (const Error& e) {
      throw roll_back(e);
    } catch (const std::exception& e) {
      throw roll_back(Error(e.what()).wrap(fmt::format("新版没能放到 {}", t.string())));
    }
    topic_fault("placed");
    swap_journal_close(j);
    topic_fault("journal_removed");
  }
  if (json_lines) {
    out_of(env) << json{{"type", "result"},
                        {"path", t.string()},
                        {"original", original},
                        {"original_path", kept_at ? json(kept_at->string()) : json(nullptr)},
                        {"trashed_as", trashed_as ? json(*trashed_as) : json(nullptr)}}
                       .dump()
                << "\n";
    return 0;
  }
  out_of(env) << paint("32", "✓", out_colors(env)) << " " << fmt::format("已换成新版：{}", t.string())
              << "\n";
  if (original == "trashed")
    err_of(env) << fmt::format("原版已移进废纸篓，在那里叫「{}」，需要时可以从那里找回", *trashed_as) << "\n";
  if (original == "kept")
    err_of(env) << fmt::format(
                       "原版没能移进废纸篓（{}），留在 {}；看过后可以删掉，或用 varo kb switch-topic 换回",
                       *kept_reason, kept_at->string())
                << "\n";
  return 0;
}

}  // namespace

void kb_commands_install() {
  set_subcommand_handler(CommandKind::Kb, "capabilities", kb_capabilities);
  set_subcommand_handler(CommandKind::Kb, "make-cards", kb_make_cards);
  set_subcommand_handler(CommandKind::Kb, "make-topic", kb_make_topic);
  set_subcommand_handler(CommandKind::Kb, "switch-topic", kb_switch_topic);
  topic_die_at_install();
}

}  // namespace varo::cli
