/*
 * Moves files and folders inside a library as one undoable operation, then corrects the paths that
 * name them in note front matter, JSON-lines ledgers and the index. repath_run takes a lock,
 * settles any journal left by an earlier run, plans the move in memory, saves the plan as
 * .varo/repath.json and then acts on it. The journal's committed flag tells repath_recover whether
 * to finish the forward step or put things back. PathMap, built from the journal, translates old
 * paths to new ones, and its reverse drives the undo. RepathProgress counts finished steps, so a
 * rollback within the same run undoes just those.
 */
#include "core/library/edit/repath.h"

#include <fmt/format.h>

#include <mutex>

#include <sqlite3.h>
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/error/library_kinds.h"
#include "core/items/docs_scan.h"
#include "core/library/dir.h"
#include "core/library/edit/edit.h"
#include "core/library/files.h"
#include "core/library/identity.h"
#include "core/library/index/db.h"
#include "core/library/index/lookups.h"
#include "core/library/index/schema.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "core/records/json_reader.h"
#include "core/tasks/batch_ledger.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::library {

namespace {

using ojson = nlohmann::ordered_json;

// Held in a function-local static so it exists on first use, whatever the initialisation order.
// While it is empty, fault() does nothing.
std::function<void(std::string_view)>& fault_hook() {
  static std::function<void(std::string_view)> h;
  return h;
}
// Called after steps of the move with the step's name. A hook that throws Error from here takes
// the same failure path as a real error in that step.
void fault(std::string_view step) {
  if (fault_hook()) fault_hook()(step);
}

using platform::exists_nofollow;

fs::path abs_of(const fs::path& root, std::string_view rel) { return root / fs::path(std::string(rel)); }

// "docs/a/x.md" gives {"docs/a", "x.md"}, and "x.md" gives {"", "x.md"}. open_dir reads the empty
// parent as the library root, so the two are used together.
std::pair<std::string, std::string> split_parent(std::string_view rel) {
  size_t cut = rel.rfind('/');
  if (cut == std::string_view::npos) return {"", std::string(rel)};
  return {std::string(rel.substr(0, cut)), std::string(rel.substr(cut + 1))};
}

LibraryDir open_dir(const LibraryDir& root, const std::string& rel) {
  return rel.empty() ? root : root.open_rel(rel);
}

// The pid and a fresh key keep concurrent writers from sharing a temp file. The leading dot makes
// notes_scan skip one left behind.
std::string temp_name() { return fmt::format(".{}-{}.tmp", platform::current_pid(), item_key_new()); }

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error(fmt::format("读不出 {}", p.string()));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ojson moves_json(const std::vector<PathMove>& v) {
  ojson a = ojson::array();
  for (const auto& m : v) a.push_back(ojson{{"from", m.from}, {"to", m.to}});
  return a;
}

// --- front-matter lines -------------------------------------------------

std::vector<std::string> lines_with_ends(std::string_view text) {
  // Each piece keeps its own line ending, so join() gives back the input byte for byte: "a\nb"
  // becomes "a\n" and "b". No piece is ever empty, which lets callers read l[0].
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t e = text.find('\n', start);
    // The last line has no newline. Pointing e at the final character makes the length below cover
    // exactly the rest.
    if (e == std::string_view::npos) e = text.size() - 1;
    out.emplace_back(text.substr(start, e - start + 1));
    start = e + 1;
  }
  return out;
}

std::string rtrim(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
  return std::string(s.substr(0, n));
}

// Returns the trailing run of CR and LF: "\r\n", "\n", or "" on an unterminated last line.
// Rewritten lines get it back so that a file keeps its line-ending style.
std::string line_ending_of(std::string_view line) {
  size_t n = line.size();
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  return std::string(line.substr(n));
}

// Index of the closing "---" line, when the text has front matter.
std::optional<size_t> front_matter_span(const std::vector<std::string>& lines) {
  // The opening "---" must be the very first line. Without a closing one the text counts as having
  // no front matter, so body text is not taken for keys.
  if (lines.empty() || rtrim(lines[0]) != "---") return std::nullopt;
  for (size_t i = 1; i < lines.size(); ++i)
    if (rtrim(lines[i]) == "---") return i;
  return std::nullopt;
}

// Tells whether an unquoted scalar would be read as something other than a string, such as a
// boolean, null, number, collection or block. The text must not be empty, since s[0] and s.back()
// are read without a check; fm_scalar_read rules that out first.
bool plain_is_non_string(std::string_view s) {
  static const char* words[] = {"true", "false", "True", "False", "TRUE", "FALSE", "null", "Null",
                                "NULL", "~",     "yes",  "no",    "Yes",  "No",    "on",   "off"};
  for (const char* w : words)
    if (s == w) return true;
  if (s[0] == '[' || s[0] == '{' || s[0] == '&' || s[0] == '*' || s[0] == '!' || s[0] == '|' || s[0] == '>' ||
      s[0] == '@' || s[0] == '`' || s[0] == '%')
    return true;
  // These indicators matter only when they stand alone or come before a space, so "-draft.pdf" is
  // still a string while "- x" is not.
  if ((s[0] == '-' || s[0] == '?' || s[0] == ':') && (s.size() == 1 || s[1] == ' ')) return true;
  if (s.find(": ") != std::string_view::npos || s.back() == ':') return true;
  // Numbers.
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  // One dot is allowed: "1.5" and "-3" count as numbers. In "1.2.3" the second dot clears digits,
  // so it stays a string. A lone "+" has nothing after the sign and starts with digits false.
  bool digits = i < s.size(), dot = false;
  for (; i < s.size(); ++i) {
    if (s[i] == '.' && !dot)
      dot = true;
    else if (s[i] < '0' || s[i] > '9')
      digits = false;
  }
  return digits;
}

// One YAML scalar that is a string, or none.
std::optional<std::string> fm_scalar_read(std::string_view raw) {
  // Reads double-quoted, single-quoted and plain forms. Anything it is unsure of gives nullopt
  // rather than a guess, because callers may rewrite the line from this value and would lose what
  // was misread.
  std::string s = trim(raw);
  if (s.empty()) return std::nullopt;
  if (s[0] == '"') {
    std::string out;
    for (size_t i = 1; i < s.size(); ++i) {
      char c = s[i];
      if (c == '\\') {
        if (++i >= s.size()) return std::nullopt;
        switch (s[i]) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case '0':
            out += '\0';
            break;
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          default:
            return std::nullopt;
        }
      } else if (c == '"') {
        // The closing quote must be the last character. Text after it, even a comment, makes the
        // value unreadable, since a rewrite of the line would drop it.
        return i + 1 == s.size() ? std::optional(out) : std::nullopt;
      } else {
        out += c;
      }
    }
    return std::nullopt;
  }
  if (s[0] == '\'') {
    std::string out;
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '\'') {
        // Inside single quotes the only escape is a doubled quote: 'it''s' reads as it's.
        if (i + 1 < s.size() && s[i + 1] == '\'') {
          out += '\'';
          ++i;
          continue;
        }
        return i + 1 == s.size() ? std::optional(out) : std::nullopt;
      }
      out += s[i];
    }
    return std::nullopt;
  }
  // A trailing comment would be lost when the line is rewritten, so a plain value that carries one
  // is refused. A '#' with no blank before it, as in "a#1.pdf", is part of the value.
  if (s.find(" #") != std::string::npos || s.find("\t#") != std::string::npos || s[0] == '#')
    return std::nullopt;
  if (plain_is_non_string(s)) return std::nullopt;
  return s;
}

// What sources_lines found. items and values run in parallel: values[k] was read from line
// items[k]. With no sources key, found is false and recognised stays true, which means an empty
// list and not a failure.
struct SourcesLines {
  bool found = false;
  bool recognised = true;
  std::vector<size_t> items;  // line indexes
  std::vector<std::string> values;
};

// Accepts one layout: an unindented "sources:" line followed by items that start with exactly "  -
// ". Other indented shapes clear recognised, so the caller can refuse to edit them. The first such
// key in the front matter is the one used.
SourcesLines sources_lines(const std::vector<std::string>& lines) {
  SourcesLines r;
  auto close = front_matter_span(lines);
  if (!close) return r;
  size_t i = 1;
  for (; i < *close; ++i)
    if (lines[i].rfind("sources:", 0) == 0) break;
  if (i == *close) return r;
  r.found = true;
  // 8 is the length of "sources:". A value on the same line, such as a [a, b] list, is not edited.
  if (!trim(lines[i].substr(8)).empty()) {
    r.recognised = false;
    return r;
  }
  bool blank = false;
  for (size_t k = i + 1; k < *close; ++k) {
    const std::string& l = lines[k];
    if (trim(l).empty()) {
      blank = true;
      continue;
    }
    const bool indented = l[0] == ' ' || l[0] == '\t';
    // A blank line may end the list, but indented text after one leaves it unclear whether the
    // list goes on, so the layout is refused.
    if (blank && indented) {
      r.recognised = false;
      return r;
    }
    std::string t = rtrim(l);
    if (t.rfind("  - ", 0) == 0) {
      auto v = fm_scalar_read(std::string_view(t).substr(4));
      if (!v) {
        r.recognised = false;
        return r;
      }
      r.items.push_back(k);
      r.values.push_back(*v);
      continue;
    }
    // An unindented line is the next key and ends the list. An indented line that is not an item,
    // such as a continuation or a nested map, is refused below.
    if (!indented) break;
    r.recognised = false;
    return r;
  }
  return r;
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l;
  return s;
}

}  // namespace

// --- journal ------------------------------------------------------------

std::string journal_render(const Journal& j) {
  // ordered_json keeps keys in insertion order, so the file reads in the order set here. An absent
  // forwarded and an empty id are written as null, which journal_parse accepts for both.
  ojson o;
  o["format"] = j.format;
  o["committed"] = j.committed;
  o["forwarded"] =
      j.forwarded ? ojson{{"ledger", j.forwarded->ledger}, {"hooks", j.forwarded->hooks}} : ojson();
  o["created_done"] = j.created_done;
  o["renames"] = moves_json(j.renames);
  o["map"] = moves_json(j.map);
  ojson created = ojson::array();
  for (const auto& c : j.created) created.push_back(ojson{{"rel", c.rel}, {"body", c.body}});
  o["created"] = created;
  ojson ids = ojson::array();
  for (const auto& i : j.ids) ids.push_back(i ? ojson::array({i->first, i->second}) : ojson());
  o["ids"] = ids;
  o["made"] = j.made;
  ojson files = ojson::array();
  for (const auto& f : j.files)
    files.push_back(ojson{{"rel", f.rel}, {"before", f.before}, {"after", f.after}});
  o["files"] = files;
  return o.dump(2);
}

// Reads back what journal_render writes. It throws on malformed input, and repath_recover then
// leaves both the journal and the library as they are.
Journal journal_parse(std::string_view text) {
  // The record's own reader: a missing, repeated or mistyped key, a negative number, a null where
  // the writer never writes one fail with the key named and the place given.
  using records::JNode;
  using records::JPresence;
  namespace r = records;
  auto moves = [](const JNode& n) {
    std::vector<PathMove> v;
    r::json_read_list(n, [&](const JNode& e) {
      PathMove m;
      r::json_read_record(
          e, "PathMove",
          {{"from", JPresence::Required, [&](const JNode& x) { m.from = r::json_read_string(x); }},
           {"to", JPresence::Required, [&](const JNode& x) { m.to = r::json_read_string(x); }}});
      v.push_back(std::move(m));
    });
    return v;
  };
  Journal j;
  const JNode root = r::json_parse_strict(text);
  r::json_read_record(
      root, "RepathJournal",
      {{"format", JPresence::Required, [&](const JNode& v) { j.format = r::json_read_u32(v); }},
       {"committed", JPresence::Required, [&](const JNode& v) { j.committed = r::json_read_bool(v); }},
       {"forwarded", JPresence::Optional,
        [&](const JNode& v) {
          if (v.kind == JNode::Kind::Null) return;
          Forwarded f{};
          r::json_read_record(
              v, "Forwarded",
              {{"ledger", JPresence::Required, [&](const JNode& x) { f.ledger = r::json_read_bool(x); }},
               {"hooks", JPresence::Required, [&](const JNode& x) { f.hooks = r::json_read_u64(x); }}});
          j.forwarded = f;
        }},
       {"created_done", JPresence::Defaulted, [&](const JNode& v) { j.created_done = r::json_read_bool(v); }},
       {"renames", JPresence::Required, [&](const JNode& v) { j.renames = moves(v); }},
       {"map", JPresence::Defaulted, [&](const JNode& v) { j.map = moves(v); }},
       {"created", JPresence::Defaulted,
        [&](const JNode& v) {
          r::json_read_list(v, [&](const JNode& e) {
            CreatedFile c;
            r::json_read_record(
                e, "Created",
                {{"rel", JPresence::Required, [&](const JNode& x) { c.rel = r::json_read_string(x); }},
                 {"body", JPresence::Required, [&](const JNode& x) { c.body = r::json_read_string(x); }}});
            j.created.push_back(std::move(c));
          });
        }},
       {"ids", JPresence::Defaulted,
        [&](const JNode& v) {
          r::json_read_list(v, [&](const JNode& e) {
            if (e.kind == JNode::Kind::Null) {
              j.ids.emplace_back();
              return;
            }
            std::pair<uint64_t, uint64_t> id{};
            r::json_read_record(
                e, "IdPair",
                {{"old", JPresence::Required, [&](const JNode& x) { id.first = r::json_read_u64(x); }},
                 {"new", JPresence::Required, [&](const JNode& x) { id.second = r::json_read_u64(x); }}});
            j.ids.emplace_back(id);
          });
        }},
       {"made", JPresence::Required,
        [&](const JNode& v) {
          r::json_read_list(v, [&](const JNode& e) { j.made.push_back(r::json_read_string(e)); });
        }},
       {"files", JPresence::Required, [&](const JNode& v) {
          r::json_read_list(v, [&](const JNode& e) {
            FileEdit f;
            r::json_read_record(
                e, "FileChange",
                {{"rel", JPresence::Required, [&](const JNode& x) { f.rel = r::json_read_string(x); }},
                 {"before", JPresence::Required, [&](const JNode& x) { f.before = r::json_read_string(x); }},
                 {"after", JPresence::Required, [&](const JNode& x) { f.after = r::json_read_string(x); }}});
            j.files.push_back(std::move(f));
          });
        }}});
  return j;
}

// --- path map -----------------------------------------------------------

PathMap PathMap::build(const std::vector<PathMove>& moves) {
  // Builds the ordered pair list and an index from each old path to its position in that list.
  // When an old path occurs twice the first entry wins and the later one is dropped.
  PathMap m;
  for (const auto& mv : moves) {
    if (m.index_.count(mv.from)) continue;
    m.index_.emplace(mv.from, m.pairs_.size());
    m.pairs_.push_back(mv);
  }
  return m;
}

// map holds the start and end of each move, while renames may hold a detour through a temporary
// name. Using renames for a case-only change would send references to the temporary path.
PathMap PathMap::of_journal(const Journal& j) { return build(j.map.empty() ? j.renames : j.map); }

// Swaps each pair and walks the list backwards. As build() keeps the first entry for a path, the
// latest move to a given target is the one that gets undone.
PathMap PathMap::reverse_of_journal(const Journal& j) {
  const auto& list = j.map.empty() ? j.renames : j.map;
  std::vector<PathMove> rev;
  for (auto it = list.rbegin(); it != list.rend(); ++it) rev.push_back({it->to, it->from});
  return build(rev);
}

// Looks for the path itself and then for each parent, so the longest moved prefix wins. With
// docs/a moved to docs/b, "./docs/a/x.md" loses its "./", misses as a whole, matches at "docs/a"
// and returns "docs/b/x.md". Cuts fall on slashes, so "docs/ab" is not touched. nullopt means that
// nothing in the map covers the path.
std::optional<std::string> PathMap::map(std::string_view path) const {
  while (path.substr(0, 2) == "./") path.remove_prefix(2);
  std::string_view key = path;
  while (true) {
    auto it = index_.find(key);
    // key is a leading part of path, so what follows it, slash included, is carried over
    // unchanged.
    if (it != index_.end()) return pairs_[it->second].to + std::string(path.substr(key.size()));
    size_t cut = key.rfind('/');
    if (cut == std::string_view::npos) return std::nullopt;
    key = key.substr(0, cut);
  }
}

// Translates an absolute path that lies under base. The work is lexical, with the relative part
// rebuilt using '/' to match the map's keys, and the answer is given under the same base.
std::optional<fs::path> PathMap::map_abs(const fs::path& base, const fs::path& path) const {
  if (!path_within(base, path)) return std::nullopt;
  std::string rel;
  for (const auto& c : path.lexically_relative(base)) rel += (rel.empty() ? "" : "/") + c.string();
  auto m = map(rel);
  if (!m) return std::nullopt;
  return base / fs::path(*m);
}

// A relative value is taken as relative to the library root. An absolute one is tried against the
// canonical root and then the root as given, and must lie in that root's docs folder. The result
// keeps the root spelling that matched, so a value written through a symlinked path stays in that
// form.
std::optional<std::string> PathMap::map_source_value(const fs::path& root, const fs::path& canon,
                                                     const std::string& value) const {
  const fs::path vp(value);
  if (!vp.is_absolute()) return map(value);
  std::vector<fs::path> bases;
  if (canon != root) bases.push_back(canon);
  bases.push_back(root);
  for (const auto& base : bases) {
    if (!path_within(docs_dir_of(base), vp)) continue;
    if (auto m = map_abs(base, vp)) return m->string();
  }
  return std::nullopt;
}

// --- path ledgers --------------------------------------------------------

namespace {

// Rewrites the path members of a JSON-lines ledger through the map. Lines
// that do not parse or name nothing moved are kept byte for byte.
void ledger_forward(const fs::path& root, std::string_view folder_rel, std::string_view name,
                    const std::vector<const char*>& keys, const PathMap& map) {
  // keys names the JSON members that hold paths. The rollback calls this with the reversed map, so
  // nothing here may assume a direction.
  const fs::path file = root / fs::path(std::string(folder_rel)) / std::string(name);
  std::error_code ec;
  // A missing ledger is normal and leaves nothing to do. symlink_status does not follow links, so
  // a ledger that is a symlink is skipped too.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return;
  LibraryDir dir = LibraryDir::require_real_dir(root).open_rel(folder_rel);
  const std::string text = dir.read_file(name);
  const fs::path canon = canonical_path_lenient(root);
  auto map_value = [&](const std::string& v) -> std::optional<std::string> {
    const fs::path p(v);
    if (p.is_absolute()) {
      // Absolute values may have been written under either spelling of the root. The answer comes
      // back under the one that matched.
      for (const auto& base : {root, canon})
        if (auto m = map.map_abs(base, p)) return m->string();
      return std::nullopt;
    }
    // Relative values are relative to the ledger's own folder.
    const std::string prefix = std::string(folder_rel) + "/";
    // With folder "docs", the value "a/x.md" is looked up as "docs/a/x.md". If that maps to
    // "docs/b/x.md", the prefix comes off again and "b/x.md" is stored. A target outside the
    // folder cannot be written in this form, so the value is left alone.
    auto m = map.map(prefix + v);
    if (!m || m->rfind(prefix, 0) != 0) return std::nullopt;
    return m->substr(prefix.size());
  };
  std::string out;
  bool changed = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t e = text.find('\n', start);
    const size_t end = e == std::string::npos ? text.size() : e + 1;
    std::string line = text.substr(start, end - start);
    start = end;
    // With exceptions turned off, a bad line yields a discarded value, which is not an object, and
    // so the line is copied as it stands.
    auto j = ojson::parse(line, nullptr, false);
    bool line_changed = false;
    if (j.is_object()) {
      for (const char* k : keys) {
        if (!j.contains(k) || !j[k].is_string()) continue;
        if (auto m = map_value(j[k].get<std::string>())) {
          j[k] = *m;
          line_changed = true;
        }
      }
    }
    if (line_changed) {
      const bool nl = !line.empty() && line.back() == '\n';
      // A mapped path may hold bytes that are not UTF-8. The replace handler substitutes them
      // where the default would throw. The newline is added only if the line had one.
      line = j.dump(-1, ' ', false, ojson::error_handler_t::replace) + (nl ? "\n" : "");
      changed = true;
    }
    out += line;
  }
  // The text read above is passed as the expected content, so a ledger that another writer has
  // extended since then is not overwritten with stale lines.
  if (changed) dir.write(name, out, WriteMode::ReplaceIfUnchanged, temp_name(), text);
}

}  // namespace

namespace {
// Guards the registered hook list, which is both appended to and copied under this lock.
std::mutex g_hooks_mu;
std::vector<RepathHook>& registered_hooks() {
  static std::vector<RepathHook> hooks;
  return hooks;
}
}  // namespace

// Registration is idempotent by name: the first hook under a name stays and later ones are
// ignored.
void repath_hook_register(RepathHook hook) {
  std::lock_guard lk(g_hooks_mu);
  for (const auto& h : registered_hooks())
    if (h.name == hook.name) return;
  registered_hooks().push_back(std::move(hook));
}

// Built-in ledgers come first, then registered hooks in registration order. The journal stores
// just a count of finished hooks, so a count of 2 means the first two of this list. Changing the
// order would make an old journal undo the wrong ones.
std::vector<RepathHook> library_ledger_hooks() {
  std::vector<RepathHook> hooks = {
      {"批量续传账本",
       [](const fs::path& root, const PathMap& m) {
         ledger_forward(root, "docs", kBatchLedgerName, {"output", "images_dir"}, m);
       }},
      {"半截产物账",
       [](const fs::path& root, const PathMap& m) {
         ledger_forward(root, ".varo", "outputs.jsonl", {"output", "path", "folder"}, m);
       }},
      {"按清单抓取的续传账本",
       [](const fs::path& root, const PathMap& m) {
         ledger_forward(root, "docs", ".varo-fromlist.jsonl", {"output"}, m);
       }},
  };
  std::lock_guard lk(g_hooks_mu);
  for (const auto& h : registered_hooks()) hooks.push_back(h);
  return hooks;
}

// --- lock, write, delete -----------------------------------------------

platform::FileLock repath_lock(const fs::path& root) {
  // The caller must keep the returned lock for as long as it touches the journal or the moved
  // files.
  const fs::path varo = varo_dir_of(root);
  std::error_code ec;
  fs::create_directories(varo, ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format("建不了 {}", varo.string()));
  const fs::path lock = varo / "repath.lock";
  std::optional<platform::FileLock> l;
  try {
    l = platform::FileLock::try_acquire(lock);
  } catch (const std::system_error& e) {
    throw Error(e.what()).wrap(fmt::format("打不开 {}", lock.string()));
  }
  // A lock that is already held gives the Moving error, not a wait. repath_resume_interrupted
  // looks for that error type to tell a busy library from a real failure.
  if (!l) throw item_error(LibraryItemError::Variant::Moving);
  return std::move(*l);
}

// Rewrites the whole journal at each change of state. It must reach the disk before the step it
// describes, since recovery knows nothing but what the file says.
void journal_write(const LibraryWriteHandle& h, const Journal& j) {
  try {
    auto root = LibraryDir::require_real_dir(require_in_library(h));
    root.child_ensure(".varo").write_named("repath.json", journal_render(j), WriteMode::Replace);
  } catch (const Error& e) {
    throw e.with("写不了挪动记录 .varo/repath.json");
  }
}

void journal_delete(const LibraryWriteHandle& h) {
  try {
    auto root = LibraryDir::require_real_dir(require_in_library(h));
    root.open_rel(".varo").remove_file("repath.json");
  } catch (const Error& e) {
    throw e.with("删不掉挪动记录 .varo/repath.json");
  }
}

// --- forward, rollback, recover ----------------------------------------

bool opens_forward(Db& db, const fs::path& root, const std::string& library_id,
                   const std::vector<std::pair<std::string, std::string>>& pairs) {
  // The checks and the updates share one transaction, so the rows are not changed on the strength
  // of a root that another connection has just replaced.
  Tx tx(db);
  const Error moved("这间库刚换了位置、或在另一个位置打开过，请重新打开它再试一次");
  const auto stored_root = index_root_stored(db);
  if (!stored_root || *stored_root != index_root_text(root)) throw moved;
  try {
    auto id = library_identity_read(root);
    // This throw lands in the catch just below. Its message does not begin with the "cannot read"
    // prefix, so it is thrown again as the same error.
    if (!id || *id != library_id) throw moved;
  } catch (const Error& e) {
    // An identity file that exists but cannot be read is accepted.
    if (e.message().rfind("读不出", 0) != 0) throw moved;
  }
  int64_t changed = 0;
  for (const auto& [from, to] : pairs) changed += opens_repath(db, from, to);
  // With no matching row the function leaves before the commit and the revision is not bumped.
  if (changed == 0) return false;
  revision_bump_keeping_initials(db);
  tx.commit();
  return true;
}

namespace {

// The index's recently-opened rows follow the move. Only an index that
// already exists is opened: a library never indexed has no such rows.
void index_forward(const fs::path& root, const PathMap& map) {
  // The index gets paths relative to docs, so the five characters of "docs/" are cut from both
  // sides. Pairs with an end outside docs are dropped.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : map.pairs())
    if (p.from.rfind("docs/", 0) == 0 && p.to.rfind("docs/", 0) == 0)
      pairs.emplace_back(p.from.substr(5), p.to.substr(5));
  if (pairs.empty()) return;
  try {
    std::optional<std::string> id;
    try {
      id = library_identity_read(root);
    } catch (const Error&) {
    }
    // The database file is named after the library id. Without a readable id there is no index to
    // find, and that does not count as an error.
    if (!id) return;
    const fs::path dbp = cache_dir() / "library" / (*id + ".sqlite");
    std::error_code ec;
    if (!fs::is_regular_file(dbp, ec)) return;
    Db db = index_connect(dbp.string(), root);
    opens_forward(db, root, *id, pairs);
  } catch (const Error& e) {
    throw e.with("索引的「最近打开」没改成");
  }
}

}  // namespace

// Runs each hook over the new paths and updates the index last. repath_recover calls this again
// from the first hook for a committed journal, so a hook must cope with a ledger it has already
// rewritten.
void repath_forward(const fs::path& root, const Journal& j, const std::vector<RepathHook>& hooks,
                    RepathProgress& progress) {
  const PathMap map = PathMap::of_journal(j);
  const uint64_t start = progress.hooks;
  for (size_t i = 0; i < hooks.size(); ++i) {
    try {
      hooks[i].forward(root, map);
    } catch (const Error& e) {
      throw e.with(hooks[i].name + "没改成");
    }
    // Advanced only once the hook has returned, so a rollback reverses finished hooks and not the
    // one that threw.
    progress.hooks = start + i + 1;
  }
  index_forward(root, map);
  fault("forward");
}

// Undoes a move in the opposite order: hooks, file edits, renames, folders, created files. Within
// one run the counts in progress are exact. With from_journal they are upper limits, because the
// journal does not say how far the run got, so each edit and rename is first checked against the
// disk.
void repath_rollback(const fs::path& root, const Journal& j, const std::vector<RepathHook>& hooks,
                     const RepathProgress& progress, bool from_journal) {
  // Failures are gathered so that one stuck file does not keep the rest from going back. They are
  // thrown together at the end, and the caller then keeps the journal.
  std::vector<std::string> problems;
  const uint64_t n_renames = std::min<uint64_t>(progress.renames, j.renames.size());
  // Runs before anything is touched. When a rename has happened and an id was recorded for it, the
  // whole rollback is refused; entries with a null id pass.
  if (from_journal) {
    for (uint64_t i = 0; i < n_renames; ++i) {
      const auto& r = j.renames[i];
      if (!exists_nofollow(abs_of(root, r.from)) && exists_nofollow(abs_of(root, r.to)) && i < j.ids.size() &&
          j.ids[i])
        throw Error(fmt::format("{} 在上次挪动之后被换过了，没有动；记录留在 .varo/repath.json",
                                abs_of(root, r.to).string()));
    }
  }
  const PathMap rev = PathMap::reverse_of_journal(j);
  for (uint64_t i = std::min<uint64_t>(progress.hooks, hooks.size()); i-- > 0;) {
    try {
      hooks[i].forward(root, rev);
    } catch (const Error& e) {
      problems.push_back(fmt::format("{}没能换回：{}", hooks[i].name, e.alternate()));
    }
  }
  LibraryDir rdir = LibraryDir::require_real_dir(root);
  // f.rel is the file's place after the move, so edits must be reversed before the renames are.
  for (uint64_t i = std::min<uint64_t>(progress.files, j.files.size()); i-- > 0;) {
    const auto& f = j.files[i];
    auto [parent, name] = split_parent(f.rel);
    if (from_journal) {
      // A file that cannot be read, or no longer holds what the move wrote,
      // was never edited or was edited since: leave it.
      try {
        if (open_dir(rdir, parent).read_file(name) != f.after) continue;
      } catch (const Error&) {
        continue;
      }
    }
    try {
      LibraryDir d = open_dir(rdir, parent);
      // f.after is the expected content, so a file changed since the move wrote it is reported as
      // a problem and not overwritten.
      d.write(name, f.before, WriteMode::ReplaceIfUnchanged, temp_name(), f.after);
    } catch (const Error& e) {
      problems.push_back(fmt::format("{} 没能换回改前：{}", abs_of(root, f.rel).string(), e.message()));
    }
  }
  // Last rename first. A case-only change was made as a.pdf to temp to A.pdf, so the temp name has
  // to be restored before the original can be.
  for (uint64_t i = n_renames; i-- > 0;) {
    const auto& r = j.renames[i];
    // Either the rename never happened or it has already been undone, perhaps by an earlier
    // rollback that stopped partway.
    if (from_journal && (exists_nofollow(abs_of(root, r.from)) || !exists_nofollow(abs_of(root, r.to))))
      continue;
    try {
      auto [tp, tn] = split_parent(r.to);
      auto [fp, fnm] = split_parent(r.from);
      open_dir(rdir, tp).move(tn, open_dir(rdir, fp), fnm);
    } catch (const Error& e) {
      problems.push_back(fmt::format("{} 挪不到 {}：{}", abs_of(root, r.to).string(),
                                     abs_of(root, r.from).string(), e.alternate()));
    }
  }
  // made lists parents before children, so going backwards empties the deepest folder first. A
  // folder that has gained other content is kept, and a failure to remove one is ignored.
  for (uint64_t i = std::min<uint64_t>(progress.made, j.made.size()); i-- > 0;) {
    std::error_code ec;
    const fs::path p = abs_of(root, j.made[i]);
    if (fs::is_directory(fs::symlink_status(p, ec)) && fs::is_empty(p, ec)) fs::remove(p, ec);
  }
  // Created files were written before the renames, so they are removed after them, when c.rel is
  // their location again. One whose content has changed is kept.
  for (uint64_t i = std::min<uint64_t>(progress.created, j.created.size()); i-- > 0;) {
    const auto& c = j.created[i];
    const fs::path p = abs_of(root, c.rel);
    if (!exists_nofollow(p)) continue;
    try {
      auto [parent, name] = split_parent(c.rel);
      LibraryDir d = open_dir(rdir, parent);
      if (d.read_file(name) == c.body) d.remove_file(name);
    } catch (const Error& e) {
      problems.push_back(fmt::format("{} 没能撤掉：{}", p.string(), e.message()));
    }
  }
  if (!problems.empty()) {
    std::string all;
    for (const auto& p : problems) all += (all.empty() ? "" : "；") + p;
    throw Error(all);
  }
}

// Settles the journal of an interrupted move, and returns at once if there is none. The caller
// must hold the repath lock. The journal is deleted only after the work succeeds, so a failure
// here can be retried later.
void repath_recover(const LibraryWriteHandle& h, const std::vector<RepathHook>& hooks) {
  const fs::path root = require_in_library(h);
  const fs::path path = root / ".varo" / "repath.json";
  if (!exists_nofollow(path)) return;
  std::string text;
  try {
    text = read_whole(path);
  } catch (const Error& e) {
    throw e.with(fmt::format("读不出 {}", path.string()));
  }
  Journal j;
  try {
    j = journal_parse(text);
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap(fmt::format("看不懂 {}，没有动", path.string()));
  }
  // Checked before any field is acted on, since another format could give the same keys a
  // different meaning.
  if (j.format != 1)
    throw Error(fmt::format("{} 是别的版本的 varo 写的（格式 {}），请升级 varo", path.string(), j.format));
  try {
    LibraryDir::require_real_dir(root);
  } catch (const Error& e) {
    throw e.with(fmt::format("打不开 {}", root.string()));
  }
  const uint64_t d = j.forwarded ? j.forwarded->hooks : 0;
  // The list must reach at least as far as the hooks the journal says have run, and an empty list
  // cannot finish a committed move. Going on would delete the journal with ledgers still pointing
  // at the wrong paths.
  if (hooks.size() < d || (hooks.empty() && (j.committed || d != 0)))
    throw Error("上次挪素材没收尾完（还差几本账），运行 varo library tidy 收尾后再试");
  // Committed means the files are already in place and only ledgers and index may lag, so the move
  // is completed. Otherwise it is taken back.
  if (j.committed) {
    RepathProgress p;
    try {
      repath_forward(root, j, hooks, p);
    } catch (const Error& e) {
      throw e.with("上次挪动没收尾，补做账本与索引时又没成");
    }
  } else {
    RepathProgress p;
    // The made, renames and files counts are set to their full length and left to the checks on
    // disk. Created files count only once created_done was saved, which happens after the last of
    // them is written.
    p.created = j.created_done ? j.created.size() : 0;
    p.made = j.made.size();
    p.renames = j.renames.size();
    p.files = j.files.size();
    p.hooks = d;
    p.ledger = j.forwarded && j.forwarded->ledger;
    try {
      repath_rollback(root, j, hooks, p, true);
    } catch (const Error& e) {
      throw e.with("上次挪动做到一半，退回时又没成；记录留着，下次再试");
    }
  }
  journal_delete(h);
}

// Tries to settle a leftover journal without waiting. It returns false when there is nothing
// pending, a tidy plan exists or a lock is taken, and true once recovery is done. Errors from the
// recovery itself reach the caller.
bool repath_resume_interrupted(const fs::path& root) {
  if (!repath_pending_exists(root) || tidy_plan_exists(root)) return false;
  std::shared_ptr<LibraryWriteHandle::Lock> tidy;
  try {
    // The tidy lock is taken before the repath lock. Both stay held until the function returns.
    tidy = tidy_lock_take(root, false);
  } catch (const Error&) {
    return false;
  }
  if (!tidy) return false;
  std::optional<platform::FileLock> lock;
  try {
    lock.emplace(repath_lock(root));
  } catch (const Error& e) {
    if (e.find<LibraryItemError>()) return false;  // another mover is at work
    throw;
  }
  LibraryWriteHandle h(root, nullptr);
  repath_recover(h, library_ledger_hooks());
  return true;
}

// --- notes scan ---------------------------------------------------------

std::pair<std::vector<fs::path>, std::vector<fs::path>> notes_scan(const fs::path& root) {
  // Returns the notes to check and the places that could not be looked at. cards is walked to any
  // depth, while in topics just the _index.md directly inside each folder counts. Symlinks are not
  // followed.
  std::vector<fs::path> notes, unread;
  auto kind = [](const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec);
  };
  const fs::path cards = root / "cards", topics = root / "topics";
  for (const auto& top : {cards, topics}) {
    auto st = kind(top);
    // A missing folder is fine. One that exists as a symlink or a plain file is reported, because
    // its notes go unchecked.
    if (fs::exists(st) && !(fs::is_directory(st) && !fs::is_symlink(st))) unread.push_back(top);
  }
  std::vector<fs::path> stack;
  if (fs::is_directory(kind(cards))) stack.push_back(cards);
  std::vector<fs::path> card_notes;
  std::function<void(const fs::path&)> walk = [&](const fs::path& dir) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      // A folder that vanished between listing and opening has no notes left to miss, so it is not
      // reported.
      if (ec != std::errc::no_such_file_or_directory) unread.push_back(dir);
      return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) {
        unread.push_back(dir);
        return;
      }
      entries.push_back(it->path());
    }
    // Directory order is unspecified. Sorting keeps warnings and journal entries in the same order
    // from run to run.
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
      const std::string name = e.filename().string();
      if (name.empty() || name[0] == '.') continue;
      auto st = kind(e);
      const bool md = name.size() > 3 && name.substr(name.size() - 3) == ".md";
      if (fs::is_symlink(st)) {
        // A linked note may well name a moved document, so it is reported. Links with other names
        // are passed over silently.
        if (md) unread.push_back(e);
      } else if (fs::is_directory(st)) {
        walk(e);
      } else if (fs::is_regular_file(st) && md) {
        notes.push_back(e);
      }
    }
  };
  if (fs::is_directory(kind(cards)) && !fs::is_symlink(kind(cards))) walk(cards);
  if (fs::is_directory(kind(topics)) && !fs::is_symlink(kind(topics))) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(topics, ec);
    bool bad = static_cast<bool>(ec);
    for (; !bad && it != fs::directory_iterator(); it.increment(ec)) {
      if (ec)
        bad = true;
      else
        entries.push_back(it->path());
    }
    if (bad) unread.push_back(topics);
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
      const std::string name = e.filename().string();
      auto st = kind(e);
      if (name[0] == '.' || fs::is_symlink(st) || !fs::is_directory(st)) continue;
      auto ist = kind(e / "_index.md");
      if (fs::is_symlink(ist))
        unread.push_back(e / "_index.md");
      else if (fs::is_regular_file(ist))
        notes.push_back(e / "_index.md");
    }
  }
  return {notes, unread};
}

// --- front matter -------------------------------------------------------

std::string quote_yaml_value(std::string_view text) {
  // Always quotes, so values such as true, 1.5 or "a #b" stay strings. Each escape written here is
  // one that fm_scalar_read decodes, so a value survives the round trip: a"b is written as "a\"b"
  // and reads back as a"b.
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// 12 is the length of "source_file:". That prefix has no trailing blanks to trim, so the substr
// stays in range even when the value is empty, and the result is then nullopt.
std::optional<std::string> fm_source_file_read(std::string_view text) {
  auto lines = lines_with_ends(text);
  auto close = front_matter_span(lines);
  if (!close) return std::nullopt;
  for (size_t i = 1; i < *close; ++i)
    if (lines[i].rfind("source_file:", 0) == 0) return fm_scalar_read(rtrim(lines[i]).substr(12));
  return std::nullopt;
}

// Replaces one line and keeps the rest of the text as it was. nullopt means there is nothing to
// write: no front matter, no such key, or a line that already reads this way.
std::optional<std::string> fm_source_file_set(std::string_view text, std::string_view value) {
  auto lines = lines_with_ends(text);
  auto close = front_matter_span(lines);
  if (!close) return std::nullopt;
  for (size_t i = 1; i < *close; ++i) {
    if (lines[i].rfind("source_file:", 0) != 0) continue;
    std::string built = "source_file: " + quote_yaml_value(value) + line_ending_of(lines[i]);
    if (built == lines[i]) return std::nullopt;
    lines[i] = built;
    return join(lines);
  }
  return std::nullopt;
}

// An empty list means the note names no sources. nullopt means the layout was not understood,
// which repath_run treats as a reason to warn or stop.
std::optional<std::vector<std::string>> fm_sources_read(std::string_view text) {
  auto s = sources_lines(lines_with_ends(text));
  if (!s.recognised) return std::nullopt;
  return s.values;
}

// Rewrites just the items that the map covers and leaves the other lines as they were. out is
// assigned only when the result is Changed.
SourcesRewrite fm_sources_rewrite(std::string_view text, const PathMap& map, std::string& out) {
  auto lines = lines_with_ends(text);
  auto s = sources_lines(lines);
  if (!s.found) return SourcesRewrite::NoChange;
  if (!s.recognised) return SourcesRewrite::Unrecognised;
  bool changed = false;
  for (size_t k = 0; k < s.items.size(); ++k) {
    auto m = map.map(s.values[k]);
    if (!m) continue;
    lines[s.items[k]] = "  - " + quote_yaml_value(*m) + line_ending_of(lines[s.items[k]]);
    changed = true;
  }
  if (!changed) return SourcesRewrite::NoChange;
  out = join(lines);
  return SourcesRewrite::Changed;
}

// Pass an empty function to clear the hook. Set it while no move is running.
void set_repath_fault_hook(std::function<void(std::string_view step)> hook) {
  fault_hook() = std::move(hook);
}

// --- the move -----------------------------------------------------------

RepathResult repath_run(const LibraryWriteHandle& h, const std::vector<std::pair<fs::path, fs::path>>& pairs,
                        const std::vector<std::pair<fs::path, std::string>>& created,
                        const std::vector<RepathHook>& hooks) {
  const fs::path root = require_in_library(h);
  auto lock = repath_lock(root);
  // Has to come first: a pending journal would be overwritten by the new one, and the plan below
  // must see the files where they finally belong.
  repath_recover(h, hooks);
  LibraryDir rdir = [&] {
    try {
      return LibraryDir::require_real_dir(root);
    } catch (const Error& e) {
      throw e.with(fmt::format("打不开 {}", root.string()));
    }
  }();
  RepathResult result;
  Journal j;
  for (const auto& [path, body] : created) {
    // Checked before anything is written, so a clash here needs no rollback. CreateNew repeats the
    // check at write time.
    if (exists_nofollow(path)) throw Error(fmt::format("{} 已经有了，没有挪", path.string()));
    j.created.push_back({rel_in_docs(root, path), body});
  }
  for (const auto& [from, to] : pairs) {
    const std::string fr = rel_in_docs(root, from), tr = rel_in_docs(root, to);
    if (!exists_nofollow(to)) {
      j.renames.push_back({fr, tr});
      j.ids.emplace_back();
    } else if (case_only_rename(from, to)) {
      auto [parent, name] = split_parent(fr);
      const std::string tmp = fmt::format("{}/.{}.varo-rename.{}", parent, name, uuid_v4());
      j.renames.push_back({fr, tmp});
      j.renames.push_back({tmp, tr});
      j.ids.emplace_back();
      j.ids.emplace_back();
    } else {
      throw Error(fmt::format("{} 已经有了，没有挪", to.string()));
    }
    // One entry per requested pair, without the temporary hop, so references go straight from the
    // old name to the final one.
    j.map.push_back({fr, tr});
  }
  // Collects the missing parents of each target, outermost first. For docs/x/y/a.pdf with docs
  // present, made becomes docs/x, docs/x/y. The order matters, as folders are created front to
  // back and removed back to front.
  for (const auto& r : j.renames) {
    auto [parent, name] = split_parent(r.to);
    std::string acc;
    size_t start = 0;
    while (start <= parent.size() && !parent.empty()) {
      size_t e = parent.find('/', start);
      if (e == std::string::npos) e = parent.size();
      acc = parent.substr(0, e);
      if (std::find(j.made.begin(), j.made.end(), acc) == j.made.end() && !exists_nofollow(abs_of(root, acc)))
        j.made.push_back(acc);
      start = e + 1;
    }
  }
  const PathMap map = PathMap::of_journal(j);

  // Cards and topics whose sources name a moved document.
  auto [notes, unread] = notes_scan(root);
  for (const auto& u : unread)
    result.warnings.push_back({u, "这一处无法读取（或是软链，不跟进去），这里的卡片来源没有看"});
  for (const auto& note : notes) {
    if (is_cloud_placeholder(note)) {
      result.warnings.push_back({note, "还在云端没下到本机，这一张的来源没有看"});
      continue;
    }
    std::string text;
    try {
      text = read_whole(note);
    } catch (const Error&) {
      result.warnings.push_back({note, "无法读取，这一张的来源没有看"});
      continue;
    }
    auto sources = fm_sources_read(text);
    if (!sources) {
      // The layout cannot be edited, so a plain text search decides: if an old path occurs
      // anywhere in the note, the move stops before it would leave a dead reference. Otherwise a
      // warning is enough.
      for (const auto& p : map.pairs())
        if (text.find(p.from) != std::string::npos)
          throw Error(fmt::format("{} 引了要挪的素材，但来源的写法认不得，改不了；没有挪", note.string()));
      result.warnings.push_back({note, "sources 的写法认不得，这一张的来源没有看"});
      continue;
    }
    if (std::none_of(sources->begin(), sources->end(),
                     [&](const std::string& s) { return map.map(s).has_value(); }))
      continue;
    std::string rel;
    for (const auto& c : note.lexically_relative(root)) rel += (rel.empty() ? "" : "/") + c.string();
    // rel goes into the journal, and the JSON dump there throws on text that is not UTF-8.
    // Checking now gives a clear message while nothing has been changed.
    if (!is_valid_utf8(rel))
      throw Error(fmt::format("{} 的文件名认不得（不是 UTF-8），没有挪", note.string()));
    std::string after;
    switch (fm_sources_rewrite(text, map, after)) {
      case SourcesRewrite::NoChange:
        break;
      case SourcesRewrite::Unrecognised:
        throw Error(fmt::format("{} 引了要挪的素材，但来源的写法认不得，改不了；没有挪", note.string()));
      case SourcesRewrite::Changed:
        // The full text before and after is kept. The old text guards the write and is what a
        // rollback restores.
        j.files.push_back({rel, text, after});
    }
  }

  // Bodies whose source_file points at a moved original.
  const fs::path canon = canonical_path_lenient(root);
  // Only documents that move can have a body whose path is mapped: walk
  // the moved entries, not the whole library.
  const fs::path docs = docs_dir_of(root);
  std::vector<std::pair<fs::path, std::string>> bodies;  // path, library-relative
  for (const auto& p : map.pairs()) {
    // The index 5 used below relies on this "docs/" prefix.
    if (p.from.rfind("docs/", 0) != 0) continue;
    const fs::path from = abs_of(root, p.from);
    std::error_code ec;
    auto st = fs::symlink_status(from, ec);
    if (fs::is_directory(st)) {
      items::DocsWalkOutput out;
      items::docs_walk_folder(docs, from, p.from.substr(5), out);
      for (const auto& d : out.documents)
        if (d.has_body) bodies.emplace_back(d.body, "docs/" + d.body_rel);
    } else if (fs::is_regular_file(st) && from.extension() == ".md") {
      bodies.emplace_back(from, p.from);
    }
  }
  for (const auto& [body, body_rel] : bodies) {
    // The edit recorded at the end of this loop dereferences the same lookup, so unmapped bodies
    // must be dropped here.
    if (!map.map(body_rel)) continue;
    if (is_cloud_placeholder(body)) {
      result.warnings.push_back({body, "还在云端没下到本机，这一份正文里指回原件的路径没有看"});
      continue;
    }
    std::string text;
    try {
      text = read_whole(body);
    } catch (const Error&) {
      result.warnings.push_back({body, "无法读取，这一份正文里指回原件的路径没有看"});
      continue;
    }
    auto value = fm_source_file_read(text);
    if (!value) continue;
    const std::optional<std::string> mapped = map.map_source_value(root, canon, *value);
    if (!mapped) continue;
    auto after = fm_source_file_set(text, *mapped);
    if (!after) continue;
    // The body itself moves; its edit applies at its new place.
    j.files.push_back({*map.map(body_rel), text, *after});
  }

  // Carry it out.
  RepathProgress progress;
  // Outside the try on purpose: if the plan cannot be saved, nothing has been changed and there is
  // nothing to undo.
  journal_write(h, j);
  try {
    fault("journal");
    for (const auto& c : j.created) {
      auto [parent, name] = split_parent(c.rel);
      try {
        open_dir(rdir, parent).write(name, c.body, WriteMode::CreateNew, temp_name());
      } catch (const Error& e) {
        throw e.with(fmt::format("写不了 {}", abs_of(root, c.rel).string()));
      }
      // Each counter goes up after its step succeeds and before the fault call, so a failure at
      // either point is rolled back exactly as far as the work got.
      ++progress.created;
      fault("created");
    }
    if (!j.created.empty()) {
      j.created_done = true;
      // Saved once the last file is written, so a later recovery knows that the created files came
      // from this move.
      journal_write(h, j);
    }
    for (const auto& m : j.made) {
      auto [parent, name] = split_parent(m);
      try {
        open_dir(rdir, parent).make_dir(name);
      } catch (const Error& e) {
        throw e.with(fmt::format("建不了 {}", abs_of(root, m).string()));
      }
      ++progress.made;
      fault("made");
    }
    for (const auto& r : j.renames) {
      auto [fp, fnm] = split_parent(r.from);
      auto [tp, tn] = split_parent(r.to);
      try {
        open_dir(rdir, fp).move(fnm, open_dir(rdir, tp), tn);
      } catch (const Error& e) {
        throw e.with(fmt::format("{} 挪不到 {}", abs_of(root, r.from).string(), abs_of(root, r.to).string()));
      }
      ++progress.renames;
      fault("rename");
    }
    // Runs after the renames because body edits are recorded under their new paths. f.before is
    // the expected content, so a file edited since planning makes the move fail.
    for (const auto& f : j.files) {
      auto [parent, name] = split_parent(f.rel);
      try {
        open_dir(rdir, parent).write(name, f.after, WriteMode::ReplaceIfUnchanged, temp_name(), f.before);
      } catch (const Error& e) {
        throw e.with(fmt::format("{} 没改成（可能刚被改过），没有挪", abs_of(root, f.rel).string()));
      }
      ++progress.files;
      fault("files");
    }
    // The turning point: once this is on disk, an interrupted run is finished by the next one and
    // no longer undone. Ledgers and index are touched only after it.
    j.committed = true;
    journal_write(h, j);
    fault("commit");
    repath_forward(root, j, hooks, progress);
  } catch (const Error& failure) {
    Error result_error = failure;
    // The journal on disk may now say committed. It must say otherwise before the rollback starts,
    // or a crash midway would make recovery push forward a move that is half undone. The hook
    // count goes along so that recovery reverses the same hooks.
    if (j.committed) {
      j.committed = false;
      j.forwarded = Forwarded{progress.ledger, progress.hooks};
      try {
        journal_write(h, j);
      } catch (const Error& w) {
        // No rollback is tried here, since the journal could still say committed. Files stay in
        // their new places for the next run to settle.
        throw result_error.with(fmt::format(
            "没收尾完，也没能退回（{}）；记录留在 .varo/repath.json，下次挪动或整理库时补做", w.alternate()));
      }
    }
    try {
      // from_journal is false because progress is exact in this run, so a step that cannot be
      // undone counts as a problem and is not skipped.
      repath_rollback(root, j, hooks, progress, false);
    } catch (const Error& r) {
      throw result_error.with(fmt::format(
          "没挪成，退回时也卡住了（{}）；记录留在 .varo/repath.json，下次挪动或整理库时再退", r.alternate()));
    }
    try {
      journal_delete(h);
    } catch (const Error& d) {
      throw result_error.with(d.alternate());
    }
    // The library is back as it was and the journal is gone, so the caller gets the error that
    // stopped the move.
    throw result_error;
  }
  try {
    fault("delete");
    journal_delete(h);
  } catch (const Error& e) {
    // The move itself stands. The committed journal that stays behind makes the next recovery
    // repeat the forward step and try the deletion again.
    throw e.with("删不掉挪动记录 .varo/repath.json");
  }
  // Counts rewritten notes and document bodies together. Ledger and index changes are not
  // included.
  result.edits = j.files.size();
  return result;
}

}  // namespace varo::library
