/*
 * Prints a short overview of one library: totals, recent documents and current interests. The
 * handler first refuses a folder that isn't a library, then opens the index, builds the whole
 * summary inside one transaction, and only afterwards prints it as one JSON line or as text.
 * Warnings go to stderr, so they don't mix with the JSON on stdout.
 */
#include "cli/library/home_command.h"

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "cli/library/list_command.h"
#include "cli/library/path_args.h"
#include "core/error/error.h"
#include "core/library/identity.h"
#include "core/library/index/db.h"
#include "libs/platform/clock.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace varo::library;

// A clock in `env` takes the place of the system clock. Times before 1970 are raised to 0, so the
// result isn't negative.
int64_t now_seconds(const DispatchEnv& env) {
  const auto t = env.clock ? env.clock->now() : std::chrono::system_clock::now();
  const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s > 0 ? s : 0;
}

// The overview only reads: a folder that is not a library is refused rather
// than given an identity and an index of its own.
void library_folder_check(const fs::path& dir) {
  // With an error code these calls don't throw. A failed query counts as false, so an unreachable
  // path ends in one of the refusals below.
  std::error_code ec;
  if (!fs::exists(dir, ec)) throw Error("库目录不存在：" + dir.string());
  if (!fs::is_directory(dir, ec)) throw Error(fmt::format("{} 不是文件夹", dir.string()));
  // Either sign is enough: a `docs` folder without an identity passes, and so does an identity
  // without `docs`. Only a folder lacking both is refused.
  if (!fs::is_directory(dir / "docs", ec) && !library_identity_read(dir))
    throw Error(fmt::format("{} 不是 varo 的库，请选库所在的那一层文件夹", dir.string()));
}

int library_home(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  // Has to run before the index is opened, because opening is the step that could write for a
  // folder that isn't a library.
  library_folder_check(dir);
  IndexHandle h = listing_index_open(dir, a.flag("cached"), err);
  const int64_t now = now_seconds(env);
  HomeSummary s;
  {
    // Both listings from one snapshot of the index.
    Tx tx(h.db, false);
    s = home_summary_build(h, now);
    tx.commit();
  }
  for (const auto& p : s.unreadable_cards)
    err << "⚠️  读不出这里，其中的卡片没有列进来：" << p.string() << "\n";
  for (const auto& p : s.unreadable_topics)
    err << "⚠️  读不出这里，其中的专题没有列进来：" << p.string() << "\n";
  if (cli.json_anywhere || a.flag("json")) {
    out << home_json(s).dump() << "\n";
    return 0;
  }
  out << fmt::format("素材 {} · 卡片 {} · 专题 {}\n", s.items, s.cards, s.topics);
  // A finished index prints no line here. Otherwise the counts show how partial the lists are, for
  // example "3 / 10".
  if (s.status.state == "building")
    out << fmt::format("索引正在建立（{} / {}），列出的是已建好的部分\n", s.status.done, s.status.total);
  else if (s.status.state == "stale")
    out << fmt::format("索引还没建完（{} / {}），列出的是已建好的部分；运行 `varo library index` 补齐\n",
                       s.status.done, s.status.total);
  // Sections with no entries lose their heading too, so an empty library prints just the line of
  // totals.
  if (!s.recent.empty()) {
    out << "最近\n";
    for (const auto& r : s.recent)
      out << fmt::format("  {}  {}  {}\n", r.title, r.how == "opened" ? "打开" : "导入", r.path);
  }
  if (!s.interests.empty()) {
    std::string line;
    for (const auto& i : s.interests) {
      // Puts the separator before each entry but the first, giving "某人 3 · 概念 2".
      if (!line.empty()) line += " · ";
      line += fmt::format("{} {}", i.title, i.doc_count);
    }
    out << "近期关注  " << line << "\n";
  }
  return 0;
}

}  // namespace

ojson home_json(const HomeSummary& s) {
  // The ordered type writes keys in the order they are added, so moving an assignment here changes
  // the output.
  ojson o;
  o["totals"] = ojson{{"items", s.items}, {"cards", s.cards}, {"topics", s.topics}};
  ojson recent = ojson::array();
  for (const auto& r : s.recent)
    recent.push_back(
        {{"path", r.path}, {"title", r.title}, {"source", r.source}, {"how", r.how}, {"at", r.at}});
  o["recent"] = std::move(recent);
  ojson interests = ojson::array();
  for (const auto& i : s.interests)
    interests.push_back({{"path", i.path}, {"title", i.title}, {"kind", i.kind}, {"doc_count", i.doc_count}});
  o["interests"] = std::move(interests);
  o["index"] = index_status_json(s.status);
  return o;
}

void library_home_install() { set_subcommand_handler(CommandKind::Library, "home", library_home); }

}  // namespace varo::cli
