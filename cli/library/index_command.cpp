/*
 * Compares a library's folder with its index, reports what changed, then fills in the document
 * text still pending. The sync comes first and its result is printed before the slower fill
 * starts; either half can be left out by a flag. Another process holding the index isn't an error:
 * the command says so and exits with 0.
 */
#include "cli/library/index_command.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "cli/library/add_command.h"
#include "cli/library/path_args.h"
#include "core/library/index/bodies.h"
#include "core/library/index/schema.h"
#include "core/library/index/status.h"
#include "core/library/index/sync.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

int library_index(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  // Three switches turn on JSON lines. A missing --progress compares unequal to the string, so
  // text remains the default.
  const bool events = a.get("progress") == std::string("ndjson") || a.flag("json") || cli.json_anywhere;
  library::IndexHandle h = library::index_open(cli_path_arg(a.get("dir").value_or("")));
  if (h.problem)
    err << "⚠️  这次用临时索引（不保存，下次重新扫）：" << *h.problem << "\n";
  // Skips the sync. The fill then closes with "result", since no sync result is printed in this
  // run.
  if (a.flag("bodies_only")) {
    bodies_fill_print(h, events, "result", out, err);
    return 0;
  }
  auto r = library::index_sync(h, a.flag("rebuild"), [&](uint64_t done, uint64_t total) {
    if (events)
      out << json{{"type", "progress"}, {"done", done}, {"total", total}}.dump() << "\n" << std::flush;
    else
      err << "\r已对账 " << done << " / " << total << std::flush;
  });
  // The progress text keeps rewriting one line with a carriage return, so this ends that line
  // before anything else is printed.
  if (!events) err << "\n";
  // Returns before the fill, so a busy index leaves the pending text for a later run.
  if (r.busy) {
    if (events)
      out << json{{"type", "result"}, {"busy", true}}.dump() << "\n";
    else
      out << "这间库的索引正被另一个 varo 对账或重建，这次跳过（稍后再运行即可）\n";
    return 0;
  }
  const auto& s = r.summary;
  for (const auto& p : s.unreadable_docs)
    err << "⚠️  读不出这里，其中的素材没有列进来：" << p << "\n";
  if (events) {
    // `body_total` is 0 once nothing is pending: 0 of 520 filled gives 520, while 510 of 510 gives
    // 0.
    auto [done, total] = library::body_progress_counts(h.db);
    json j{{"total", s.found},
           {"updated", s.written},
           {"removed", s.removed},
           {"unreadable", s.unreadable_docs},
           {"notes_unreadable", s.unreadable_notes},
           {"changed", s.changed},
           {"revision", s.revision},
           {"type", "result"},
           {"busy", false},
           {"body_total", done == total ? 0 : total},
           {"initials_pending", !library::initials_ready(h.db)}};
    // Flushed so a reader has the sync result before the fill begins.
    out << j.dump() << "\n" << std::flush;
  } else {
    out << "共 " << s.found << " 份：重读 " << s.written << " 份，移除 " << s.removed << " 份\n";
  }
  if (!a.flag("no_bodies")) bodies_fill_print(h, events, "bodies", out, err);
  return 0;
}

}  // namespace

void bodies_fill_print(library::IndexHandle& h, bool json_events, const char* closing_type, std::ostream& out,
                       std::ostream& err) {
  auto r = library::bodies_fill(h, [&](uint64_t done, uint64_t total) {
    if (json_events)
      out << json{{"type", "progress"}, {"phase", "bodies"}, {"done", done}, {"total", total}}.dump() << "\n"
          << std::flush;
    else
      err << "\r已补正文 " << done << " / " << total << std::flush;
  });
  // JSON readers get a closing line even when nothing was pending, whereas text mode returns
  // silently in that case.
  if (json_events) {
    out << json{{"type", closing_type}, {"busy", r.busy}, {"done", r.done}, {"total", r.total}}.dump()
        << "\n";
    return;
  }
  if (r.nothing_pending) return;
  err << "\n";
  if (r.busy)
    out << "这间库的索引正被另一个 varo 对账，正文这次没补完（稍后再运行即可）\n";
  else
    out << "正文都已补齐，按正文里的字也能搜到了\n";
}

void library_index_install() {
  set_subcommand_handler(CommandKind::Library, "index", library_index);
  library_add_install();
}

}  // namespace varo::cli
