// `library opened` records one opening of a material for the "latest
// opened" order (the desktop calls it and must never be disturbed by it);
// `library where` tells where the account's library is.
#include "cli/library/opened_where.h"

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/library/handle.h"
#include "core/library/index/db.h"
#include "core/library/index/lookups.h"
#include "core/library/index/schema.h"
#include "core/library/text.h"
#include "core/paths/paths.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// symlink_status looks at `docs` itself without following it, so a `docs` that is a link does not
// count, and neither does one that is missing or cannot be examined.
bool has_docs_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(folder / "docs", ec)) && !ec;
}

int library_opened(Cli& cli, const DispatchEnv&) {
  const auto& a = cli.command->args;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  // Declared outside the try so that the handle lives until the function returns and covers both
  // the opening of the index and the write to it.
  library::WriteHandle guard;
  try {
    guard = library::library_open_guarded(dir);
  } catch (const std::exception&) {
    return 0;  // a library busy with a tidy or a move: nothing recorded, nothing said
  }
  library::IndexHandle h = library::index_open(dir);
  if (h.problem)
    std::cerr << "⚠️  这次用临时索引（不保存，下次重新扫）：" << *h.problem << "\n";
  const fs::path doc = library_doc_arg(dir, a.get("doc").value_or(""));
  // Taken once, before the retries, so time spent waiting for the database does not shift the
  // recorded moment. The unit is whole seconds since the epoch.
  const int64_t opened_at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Throws for a path that is not below `docs`, so a wrong document still fails the command, while
  // a library that cannot be opened for writing ends it quietly.
  const std::string rel = opened_rel(dir / "docs", doc);
  const auto start = std::chrono::steady_clock::now();
  auto wait = 20ms;
  // A busy database is tried again after 20, 40, 80, 160, 320 and then 500 ms each time; other
  // errors leave at once. The time gone plus the next wait is cut to whole seconds, so 29.9 s
  // counts as 29 and still waits, while a sum of 30 s passes the last error on.
  for (;;) {
    try {
      library::doc_opened_record(h.db, rel, opened_at);
      return 0;
    } catch (const Error& e) {
      if (!library::sql_busy(e)) throw;
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start + wait);
      if (elapsed.count() > 29) throw;
      std::this_thread::sleep_for(wait);
      wait = std::min(wait * 2, std::chrono::milliseconds(500));
    }
  }
}

std::string json_path(const fs::path& p) {
  const std::string s = p.string();
  // With its default settings dump() throws the JSON library's own exception on invalid UTF-8;
  // checking first gives a message that names the path.
  if (!library::is_valid_utf8(s))
    throw Error("路径不是合法 UTF-8，无法以 JSON 输出：" + library::utf8_lossy(s));
  return s;
}

int library_where(Cli& cli, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  const std::string profile = active_profile_name();
  const auto pair = profile_library_pair(profile);
  if (!pair) throw Error("还没登录，没有库（先 varo auth login）");
  const auto& [def, path] = *pair;
  std::error_code ec;
  // The journal's presence alone means that a move is unfinished; its content is not read here,
  // and even a dangling link counts.
  const bool pending = fs::exists(fs::symlink_status(library_move_journal_path(profile), ec));
  const bool is_default = library::same_path(path, def);
  if (cli.json_anywhere || cli.command->args.flag("json")) {
    nlohmann::json o{{"path", json_path(path)},
                     {"default", json_path(def)},
                     {"is_default", is_default},
                     {"pending", pending},
                     {"is_library", has_docs_folder(path)},
                     {"default_is_library", has_docs_folder(def)}};
    out << o.dump() << "\n";
    return 0;
  }
  out << path.string() << "\n";
  if (!is_default) out << "（默认位置是 " << def.string() << "）\n";
  if (pending) out << "上次换位置没收完尾，下一次 varo library move-to 会先收拾\n";
  return 0;
}

}  // namespace

// Works on the text of the paths and touches no files. Components are compared in pairs, so
// `/lib/docs2/a.md` is refused for `/lib/docs` (`docs2` against `docs`). Normalising comes first,
// so `/lib/docs/../x.md` becomes `/lib/x.md` and is refused too.
std::string opened_rel(const fs::path& docs, const fs::path& doc) {
  std::string normalised = doc.string();
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  const fs::path d = fs::path(normalised).lexically_normal();
  auto di = docs.begin();
  auto pi = d.begin();
  for (; di != docs.end(); ++di, ++pi) {
    if (di->empty()) continue;
    if (pi == d.end() || *pi != *di) throw Error(fmt::format("{} 不在库 {} 里", doc.string(), docs.string()));
  }
  std::string rel;
  for (; pi != d.end(); ++pi) {
    const std::string part = pi->string();
    // A trailing slash leaves an empty last component; skipping it makes `/lib/docs/a/` give `a`.
    if (part.empty()) continue;
    if (!library::is_valid_utf8(part)) throw Error("路径不是合法 UTF-8");
    rel += (rel.empty() ? "" : "/") + part;
  }
  if (rel.empty()) throw Error(fmt::format("{} 不是一份文档", doc.string()));
  return rel;
}

void library_opened_where_install() {
  set_subcommand_handler(CommandKind::Library, "opened", library_opened);
  set_subcommand_handler(CommandKind::Library, "where", library_where);
}

}  // namespace varo::cli
