/*
 * Keeps the exchange of a topic folder for a newer one recoverable at every point. A swap starts
 * by writing a journal, each later step rewrites it, and the finish parks the previous version
 * under a readable name before handing it to the recycle bin. The recovery reads the same
 * journals, compares the recorded step with which folders exist on disk, and then finishes, rolls
 * back or only reports. Its results are JSON texts, which the report function passes on as they
 * are or turns into warning lines. The journal must always be saved before the folder move it
 * describes, because the recovery has nothing else to go by.
 */
#include "core/knowledge/topic_swap.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/error/error.h"
#include "core/knowledge/topic.h"
#include "core/library/handle.h"
#include "core/library/identity.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::knowledge {

using json = nlohmann::json;

namespace {

bool exists_nofollow(const fs::path& p) { return platform::exists_nofollow(p); }

fs::path journal_dir(const fs::path& root) { return root / ".varo" / "topic-swaps"; }

// The holding folder is the journal's path without its extension: `.varo/topic-swaps/<id>.json`
// gives `.varo/topic-swaps/<id>`. It can therefore be found from the journal file alone, even when
// `trash_as` was never recorded.
fs::path holding_of(const SwapJournal& j) { return fs::path(j.file).replace_extension(); }

// Gives nothing for text that does not parse and equally for a member that is absent or of the
// wrong type. A top level that is no object fails the same way, since contains() is false on it.
std::optional<SwapJournal> journal_read(const fs::path& root, const fs::path& file) {
  json j;
  try {
    j = json::parse(platform::read_file(file));
  } catch (const std::exception&) {
    return std::nullopt;  // reported as unreadable by the caller
  }
  for (const char* k : {"topic", "staged", "backup", "step"})
    if (!j.contains(k) || !j[k].is_string()) return std::nullopt;
  if (!j.contains("pid") || !j["pid"].is_number_unsigned()) return std::nullopt;
  // The member must be there even when no name has been chosen yet; null stands for that state.
  if (!j.contains("trash_as") || !(j["trash_as"].is_string() || j["trash_as"].is_null())) return std::nullopt;
  SwapJournal s;
  s.file = file;
  s.root = root;
  // Paths are stored relative and joined to the root of this run, so a journal still resolves
  // after the whole library was moved.
  s.topic = root / j["topic"].get<std::string>();
  s.staged = root / j["staged"].get<std::string>();
  s.backup = root / j["backup"].get<std::string>();
  s.step = j["step"].get<std::string>();
  s.pid = static_cast<int>(j["pid"].get<uint32_t>());
  if (j["trash_as"].is_string()) s.trash_as = j["trash_as"].get<std::string>();
  return s;
}

}  // namespace

// Compares whole path components, not characters: with root `/l`, `/l/topics/A` gives `topics/A`,
// while `/l2/A` does not count as inside. The root itself gives an empty text.
std::string library_relative_text(const fs::path& root, const fs::path& path) {
  auto strip = [](const fs::path& r, const fs::path& p) -> std::optional<std::string> {
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi)
      if (pi == p.end() || *pi != *ri) return std::nullopt;
    fs::path rest;
    for (; pi != p.end(); ++pi) rest /= *pi;
    return rest.generic_string();
  };
  if (auto s = strip(root, path)) return *s;
  // The second try compares the canonical forms, for a root and a path that name the same place in
  // different spellings. The paths as given come first, so the usual case keeps its own spelling.
  if (auto s = strip(library::canonical_path_lenient(root), library::canonical_path_lenient(path))) return *s;
  throw Error(fmt::format("{} 不在库 {} 里", path.string(), root.string()));
}

void swap_journal_save(const SwapJournal& j) {
  json o = json::object();
  // Members in the order of the format; nlohmann keeps them sorted, so
  // build the text by hand.
  std::string text = "{\n";
  auto line = [&](const char* k, const json& v, bool last) {
    text += fmt::format("  \"{}\": {}{}\n", k, v.dump(), last ? "" : ",");
  };
  // A path outside the library throws here, before the file is touched, so the journal already on
  // disk stays as it was.
  line("topic", library_relative_text(j.root, j.topic), false);
  line("staged", library_relative_text(j.root, j.staged), false);
  line("backup", library_relative_text(j.root, j.backup), false);
  line("step", j.step, false);
  line("pid", static_cast<uint32_t>(j.pid), false);
  line("trash_as", j.trash_as ? json(*j.trash_as) : json(nullptr), true);
  text += "}";
  // The rename means that a crash during the save leaves either the former journal or the new one,
  // not half of one.
  file_write_atomic(j.file, text);
}

// One fresh id names the journal, the backup and, through holding_of, the holding folder, so swaps
// of the same topic do not collide. No folder of the topic is moved here. A failed save throws,
// unlike in swap_journal_set_step: without a first journal there must be no swap.
SwapJournal topic_swap_begin(const fs::path& root, const fs::path& topic, const fs::path& staged) {
  const std::string id = library::uuid_v4();
  SwapJournal j;
  j.root = root;
  j.topic = topic;
  j.staged = staged;
  // A hidden sibling of the topic: `专题` becomes `.专题.<id>.bak` in the same parent, so parking it
  // needs only a rename within one folder.
  j.backup = topic.parent_path() / ("." + topic.filename().string() + "." + id + ".bak");
  const fs::path dir = journal_dir(root);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format("建 {} 失败", dir.string()));
  j.file = dir / (id + ".json");
  j.step = "staged";
  j.pid = platform::current_pid();
  swap_journal_save(j);
  topic_fault("journal_written");
  return j;
}

void swap_journal_set_step(SwapJournal& j, const std::string& step) {
  // The step in memory changes even if the save below fails, so `j` can run ahead of the file.
  j.step = step;
  try {
    swap_journal_save(j);
  } catch (const Error&) {
    // The recovery decides by what is on disk; a stale step only makes it
    // take the more careful road.
  }
}

void swap_journal_close(const SwapJournal& j) {
  std::error_code ec;
  fs::remove(j.file, ec);  // a journal left behind is settled by the next recovery
}

// The name reported for the recycle bin is the folder's own last component, so the folder needs
// its readable name before it gets here.
SwapOutcome trash_or_leave(const fs::path& folder, const TrashOp& trash) {
  try {
    trash(folder);
  } catch (const std::exception&) {
    return {SwapOutcome::Kind::Left, "", folder};  // the recycle bin refused: the folder stays
  }
  std::error_code ec;
  fs::remove(folder.parent_path(), ec);  // only when the holding folder is empty
  return {SwapOutcome::Kind::Trashed, folder.filename().string(), {}};
}

// Expects the new version at `topic` and the old one at `previous`. An edited old version is kept
// as a topic of its own; an unedited one goes through the holding folder to the recycle bin. Most
// failures after that choice return Left with the place where the old version still is, because
// the new version is already in use.
SwapOutcome topic_swap_finish(const fs::path& root, const fs::path& previous, const fs::path& topic,
                              const TrashOp& trash, SwapJournal& j) {
  // A folder without a state file also counts as changed, so when there is no baseline the old
  // version is kept rather than discarded.
  if (!topic_unchanged(previous)) {
    try {
      return {SwapOutcome::Kind::WriterCopy, "", topic_place_as_version(root, previous, topic)};
    } catch (const Error& e) {
      throw e.with(fmt::format("新版已换上；你在更新时改过的那份没能另存，还在 {}", previous.string()));
    }
  }
  std::string title;
  try {
    title = topic_title(topic_intro_read(previous));
  } catch (const Error&) {
    title = topic.filename().string();
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string base = fmt::format("{}（更新前 {:%Y-%m-%d %H-%M}）", topic_folder_slug(title), local);
  const fs::path holding = holding_of(j);
  // The first try uses the plain name, the second appends ` 2`, and so on up to ` 100`. The
  // existence check only skips names known to be taken; the rename that refuses to replace
  // decides, and when it returns false the next number is tried.
  for (int n = 1; n <= 100; ++n) {
    const fs::path candidate = holding / (n == 1 ? base : fmt::format("{} {}", base, n));
    if (exists_nofollow(candidate)) continue;
    try {
      j.trash_as = library_relative_text(root, candidate);
    } catch (const Error&) {
      // With no relative text the journal records null, and the recovery then searches the holding
      // folder instead.
      j.trash_as.reset();
    }
    // The target is recorded before the move. Once the rename is done the backup path is empty,
    // and only this step and name tell a later run where the old version went. If the save fails,
    // nothing is moved.
    j.step = "to_trash";
    try {
      swap_journal_save(j);
    } catch (const Error&) {
      return {SwapOutcome::Kind::Left, "", previous};
    }
    topic_fault("to_trash");
    std::error_code ec;
    fs::create_directories(holding, ec);
    if (ec) return {SwapOutcome::Kind::Left, "", previous};
    bool moved = false;
    try {
      moved = platform::rename_no_replace(previous, candidate);
    } catch (const std::exception&) {
      return {SwapOutcome::Kind::Left, "", previous};
    }
    if (moved) return trash_or_leave(candidate, trash);
  }
  return {SwapOutcome::Kind::Left, "", previous};
}

// Works from the step and from what exists on disk, since the step may be older than the last
// move. A journal is removed once its swap is settled; an unreadable one, or one with both
// versions in place, is kept and so reported again by the next run.
std::vector<std::string> topic_swaps_recover(const fs::path& root, const TrashOp& trash) {
  std::vector<std::string> events;
  std::vector<fs::path> files;
  std::error_code ec;
  // A library without a journal folder sets the error here and yields no events.
  fs::directory_iterator it(journal_dir(root), ec);
  if (ec) return events;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Holding folders lie in the same directory and have no extension, so this leaves them out.
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    auto j = journal_read(root, file);
    if (!j) {
      events.push_back(json{{"type", "recovered"}, {"outcome", "unreadable"}, {"log", file.string()}}.dump());
      continue;
    }
    // A journal of another live process is a swap in progress. One with this process's own id is
    // still taken up.
    if (j->pid != platform::current_pid() && platform::process_alive(j->pid)) continue;
    const fs::path &T = j->topic, &B = j->backup, &S = j->staged;
    json ev = {{"type", "recovered"}, {"topic", T.string()}};
    auto remove_journal = [&] {
      std::error_code rc;
      fs::remove(file, rc);
      if (rc) throw Error(rc.message()).wrap(fmt::format("删不掉 {}", file.string()));
    };
    // From these steps on the new version has reached its place, so a missing backup means that
    // the old one was moved on, not that it is lost.
    const bool late = j->step == "placed" || j->step == "to_trash";
    std::optional<fs::path> found;
    if (late && !exists_nofollow(B)) {
      if (j->trash_as && exists_nofollow(root / *j->trash_as)) {
        found = root / *j->trash_as;
      } else {
        std::vector<fs::path> held;
        std::error_code hc;
        for (fs::directory_iterator h(holding_of(*j), hc); !hc && h != fs::directory_iterator();
             h.increment(hc))
          held.push_back(h->path());
        // Without a usable recorded name the greatest name wins: of `X` and `X 2` that is `X 2`,
        // the later try.
        if (!held.empty()) found = *std::max_element(held.begin(), held.end());
      }
    }
    // A step of to_trash with neither backup nor held folder means the recycle bin already has it
    // and only the journal was left, hence "settled".
    if ((j->step == "to_trash" && !exists_nofollow(B)) || found) {
      if (found) {
        SwapOutcome o = trash_or_leave(*found, trash);
        if (o.kind == SwapOutcome::Kind::Trashed) {
          ev["outcome"] = "trashed";
          ev["trashed_as"] = o.trashed_as;
        } else {
          ev["outcome"] = "backup_left";
          ev["backup"] = o.path.string();
        }
      } else {
        ev["outcome"] = "settled";
      }
      remove_journal();
      events.push_back(ev.dump());
      continue;
    }
    const bool t = exists_nofollow(T), b = exists_nofollow(B);
    std::string outcome;
    if (t && b) {
      if (j->step == "placed") {
        SwapOutcome o = topic_swap_finish(root, B, T, trash, *j);
        if (o.kind == SwapOutcome::Kind::Trashed) {
          ev["outcome"] = "trashed";
          ev["trashed_as"] = o.trashed_as;
        } else if (o.kind == SwapOutcome::Kind::Left) {
          ev["outcome"] = "backup_left";
          ev["backup"] = o.path.string();
        } else {
          ev["outcome"] = "writer_copy";
          ev["new_version"] = o.path.string();
        }
        remove_journal();
        events.push_back(ev.dump());
        continue;
      }
      // Two versions are present and the step does not say that the new one was placed, so neither
      // is chosen. A staged folder that still exists is saved beside the topic all the same.
      ev["outcome"] = "both";
      ev["backup"] = B.string();
      ev["step"] = j->step;
      ev["new_version"] =
          exists_nofollow(S) ? json(topic_place_as_version(root, S, T).string()) : json(nullptr);
      events.push_back(ev.dump());
      continue;
    }
    // The step says the new version had been placed, so its absence now came later. The backup is
    // reported, not put back.
    if (!t && b && j->step == "placed") {
      outcome = "backup_left";
      ev["backup"] = B.string();
    } else if (!t && b) {
      bool back = false;
      try {
        back = platform::rename_no_replace(B, T);
      } catch (const std::exception&) {
        back = false;  // reported below
      }
      // Thrown before remove_journal, so the next run can try again.
      if (!back) throw Error(fmt::format("没能把 {} 放回原处", T.string()));
      outcome = "restored";
    } else {
      outcome = "settled";
    }
    ev["outcome"] = outcome;
    // This must follow the move back: the restored topic takes its own name first, and the staged
    // one then gets the next free name, such as `专题 2`, with a mark that points to the topic.
    ev["new_version"] =
        exists_nofollow(S) ? json(topic_place_as_version(root, S, T).string()) : json(nullptr);
    remove_journal();
    events.push_back(ev.dump());
  }
  return events;
}

void swap_report_print(const KbSinks& s, const std::vector<std::string>& events) {
  for (const auto& text : events) {
    const json ev = json::parse(text);
    if (s.json) {
      if (s.out) *s.out << ev.dump() << "\n";
      continue;
    }
    auto m = [&](const char* k) {
      // A missing or null member reads as an empty text.
      return ev.contains(k) && ev[k].is_string() ? ev[k].get<std::string>() : "";
    };
    const std::string suffix = ev.contains("new_version") && ev["new_version"].is_string()
                                   ? fmt::format("；做好的新版另存在 {}", m("new_version"))
                                   : "";
    const std::string o = m("outcome");
    std::string line;
    if (o == "restored")
      line = fmt::format("上次换新版没做完，已把原来的专题放回 {}{}", m("topic"), suffix);
    else if (o == "both")
      line = fmt::format("上次换新版停在半路，新旧两份都在：{} 与 {}。没有动它们，看过后删掉不要的那份",
                         m("topic"), m("backup"));
    else if (o == "unreadable")
      line = fmt::format("上次换新版的记录读不懂，没有动：{}", m("log"));
    else if (o == "backup_left")
      line = fmt::format("上次换新版之前的旧版还留在 {}，没有动它；确认没用后可以自己删掉，之后不再提醒",
                         m("backup"));
    else if (o == "trashed")
      line = fmt::format("上次换新版之前的旧版已移进废纸篓，在那里叫「{}」", m("trashed_as"));
    else if (o == "writer_copy")
      line = fmt::format("上次换新版时你改过的那份另存在了 {}，新版在 {}", m("new_version"), m("topic"));
    else if (!suffix.empty())
      line = fmt::format("上次换新版没做完，原来的专题没动{}", suffix);
    // A settled swap with no saved copy has nothing to tell the user, so its line is empty and
    // nothing is printed.
    if (!line.empty() && s.err) *s.err << "\033[33m⚠\033[0m " << line << "\n";
  }
}

}  // namespace varo::knowledge
