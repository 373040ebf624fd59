/*
 * Decides whether the old library may be handed over, and derives folder-safe account names.
 * legacy_library_check looks at the other profiles, the library's parent folder, its location and
 * its identity, then compares the files on disk with the default profile's index; the first
 * condition that fails becomes the refusal text. When they agree it returns a snapshot of document
 * count and latest change, which is kept in the default profile's configuration as an offer and
 * compared again when that offer is claimed. The small functions before it read that configuration
 * and leave it unchanged.
 */
#include "core/account/legacy.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/landing/folders.h"
#include "core/library/identity.h"
#include "core/library/index/db.h"
#include "core/library/index/lookups.h"
#include "core/library/index/scan.h"
#include "core/library/knowledge/notes_walk.h"
#include "core/paths/paths.h"
#include "core/text/utf8.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/env.h"

namespace varo {

namespace fs = std::filesystem;

namespace {

// The folder name the handed-over library must have. legacy_vault_pending expects it as the
// default profile's vault, and the search for other vault folders leaves it out.
constexpr const char* kLegacyVault = "vault001";

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes of
// UTF-8 text become where char is signed.
std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares whole path components, not text: /u/Box/varo lies inside /u/Box, but /u/Box2 does not.
// Equal paths count as inside. Both arguments should be canonical, since links and ".." are not
// resolved here.
bool inside(const fs::path& child, const fs::path& parent) {
  auto c = child.begin();
  for (auto p = parent.begin(); p != parent.end(); ++p, ++c) {
    if (p->empty()) continue;
    if (c == child.end() || *c != *p) return false;
  }
  return true;
}

// Snapshots are compared through this text, so the offer and the later claim must both format the
// time here. The pattern gives 19 characters for a four-digit year, which fits the buffer.
std::string local_time_text(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// An unreadable entry does not end the scan; the flag is kept, and index_agrees refuses because of
// it.
struct TreeScan {
  int64_t latest = 0;  // seconds since 1970
  bool unreadable = false;
};

// Every entry below the library except its top ".varo" folder and
// ".DS_Store" files: the latest modification and whether anything could not
// be listed.
TreeScan library_tree_scan(const fs::path& root) {
  // An explicit stack replaces recursion. The root's own modification time is not counted, but
  // those of the folders below it are, so removing a file from a subfolder also shows up as a
  // change.
  TreeScan out;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) {
      out.unreadable = true;
      continue;
    }
    for (; it != end; it.increment(ec)) {
      if (ec) {
        out.unreadable = true;
        break;
      }
      const fs::path p = it->path();
      const std::string name = p.filename().string();
      if ((dir == root && name == ".varo") || name == ".DS_Store") continue;
      std::error_code e;
      // Links are not followed: a link contributes its own time and is not descended into, so a
      // link back to a parent cannot make the walk endless.
      auto st = it->symlink_status(e);
      std::optional<platform::EntryStat> meta;
      // A failed stat leaves meta empty, which the test below counts as unreadable instead of
      // ending the scan.
      try {
        meta = platform::stat_no_follow(p);
      } catch (const std::system_error&) {
      }
      if (e || !meta) {
        out.unreadable = true;
        continue;
      }
      // Nanoseconds become whole seconds, the unit of the index's scanned_at that this is compared
      // with.
      out.latest = std::max<int64_t>(out.latest, meta->mtime_ns / 1000000000);
      if (fs::is_directory(st)) stack.push_back(p);
    }
  }
  return out;
}

// Folds an index's log into its file, without waiting for another connection. A failure leaves
// the log as it is, for the check that follows to refuse.
void log_fold(const fs::path& db_path) {
  try {
    library::Db db = library::Db::open(db_path.string());
    db.log_keep();
    library::Stmt fold(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    fold.step();
  } catch (const Error& e) {
    spdlog::debug("本机索引的日志没并进主文件：{}", e.message());
  }
}

// The library compared with the default profile's index of it; a refusal
// text, or none when they agree.
std::optional<std::string> index_agrees(const fs::path& library, const std::string& id,
                                        const TreeScan& tree) {
  // The index file is named after the library's identity, not its folder, so an index of a
  // different library at the same path is not taken for this one.
  const fs::path db_path = profile_dir_path("default") / "cache" / "library" / (id + ".sqlite");
  std::error_code ec;
  if (!fs::exists(db_path, ec)) return "本机没有这间库的索引";
  const fs::path wal = db_path.string() + "-wal";
  auto wal_size = fs::file_size(wal, ec);
  // The index keeps its committed writes in its log between openings: they are folded into the
  // index file first, which is then read alone. Writes that cannot be folded now (another
  // connection in the way) leave the log as it was, and the check below refuses it.
  if (!ec && wal_size > 0) {
    log_fold(db_path);
    wal_size = fs::file_size(wal, ec);
  }
  if (!ec && wal_size > 0) return "本机索引还有没并回主文件的写入";
  // A log that does not exist is fine, as there is nothing to fold. Failing to learn its size for
  // another reason is treated as if writes were waiting.
  if (ec && ec != std::errc::no_such_file_or_directory) return "本机索引还有没并回主文件的写入";
  auto read = library::index_snapshot_read_only(db_path);
  if (auto* why = std::get_if<std::string>(&read)) return fmt::format("本机索引读不了：{}", *why);
  const auto& snap = std::get<library::IndexSnapshot>(read);
  std::optional<std::string> refusal;
  // An empty result means either that the value is absent or that reading failed; only the second
  // sets refusal. That is why refusal is tested after each call, before the value is used.
  auto one_int = [&](const library::IndexRead<std::optional<int64_t>>& r) -> std::optional<int64_t> {
    if (const auto* why = std::get_if<std::string>(&r)) {
      refusal = fmt::format("本机索引读不了：{}", *why);
      return std::nullopt;
    }
    return std::get<std::optional<int64_t>>(r);
  };
  auto done = [&](std::optional<std::string> r) { return r; };
  const auto complete = one_int(snap.complete);
  if (refusal) return done(refusal);
  const auto scanned_at = one_int(snap.scanned_at);
  if (refusal) return done(refusal);
  // An absent complete mark counts as 0. scanned_at must exist from here on, because the last
  // comparison dereferences it.
  if (complete.value_or(0) == 0 || !scanned_at) return done("本机上次对账没有完整跑完");
  const auto unreadable = one_int(snap.unreadable);
  if (refusal) return done(refusal);
  if (unreadable.value_or(0) != 0 || tree.unreadable) return done("库里有读不出的目录或文件");
  const auto placeholders = one_int(snap.placeholders);
  if (refusal) return done(refusal);
  if (placeholders.value_or(0) != 0) return done("本机索引里记着云占位文件");

  // Documents first: every document of docs indexed with the same stamps
  // (body and record), and every indexed document still there.
  {
    const library::DocsScan docs = library::docs_scan(library);
    if (!docs.unreadable.empty()) return done("库里有读不出的目录或文件");
    if (const auto* why = std::get_if<std::string>(&snap.docs))
      return done(fmt::format("本机索引读不了：{}", *why));
    // A copy, because matched rows are erased from it: what is left after the loop is indexed but
    // no longer on disk.
    auto rows = std::get<std::map<std::string, library::IndexedDoc>>(snap.docs);
    for (const auto& d : docs.docs) {
      const std::string rel = "docs/" + d.rel;
      if (d.main.placeholder || (d.item && d.item->placeholder)) return done("库里有云占位文件");
      auto it = rows.find(d.rel);
      if (it == rows.end()) return done(fmt::format("本机上次看过以后多了 {}", rel));
      const library::IndexedDoc& r = it->second;
      if (r.placeholder) return done("本机索引里记着云占位文件");
      // A document without a record agrees only with a row that has no record stamp either, so a
      // record added or removed since the scan counts as a change.
      const bool item_same = d.item ? (r.item_mtime_ns == d.item->mtime_ns && r.item_size == d.item->size)
                                    : (!r.item_mtime_ns && !r.item_size);
      if (r.mtime_ns != d.main.mtime_ns || r.size != d.main.size || !item_same)
        return done(fmt::format("本机上次看过以后 {} 变了", rel));
      rows.erase(it);
    }
    if (!rows.empty()) return done(fmt::format("本机上次看过以后少了 docs/{}", rows.begin()->first));
  }

  // Notes: every walked note indexed with the same stamp, and every indexed
  // note still there.
  const auto walk = library::knowledge_notes_walk(library);
  if (!walk.unexaminable.empty()) return done("库里有读不出的目录或文件");
  // Placeholders are looked for in a pass of their own, so they are reported ahead of any
  // difference between notes and index.
  for (const auto& n : walk.notes)
    if (n.stamp.placeholder) return done("库里有云占位文件");
  if (const auto* why = std::get_if<std::string>(&snap.notes))
    return done(fmt::format("本机索引读不了：{}", *why));
  auto indexed = std::get<std::map<std::string, std::pair<int64_t, int64_t>>>(snap.notes);
  for (const auto& n : walk.notes) {
    // The index keys are relative to the library with forward slashes, as in "cards/new.md".
    const std::string rel = n.file.lexically_relative(library).generic_string();
    auto it = indexed.find(rel);
    if (it == indexed.end()) return done(fmt::format("本机上次看过以后多了 {}", rel));
    if (it->second.first != n.stamp.mtime_ns || it->second.second != static_cast<int64_t>(n.stamp.size))
      return done(fmt::format("本机上次看过以后 {} 变了", rel));
    indexed.erase(it);
  }
  if (!indexed.empty()) return done(fmt::format("本机上次看过以后少了 {}", indexed.begin()->first));
  // Comes last so that a difference with a known path is named first. It catches changes to
  // entries that neither comparison covers: with scanned_at 1000, a latest of 1001 refuses and
  // 1000 agrees.
  if (tree.latest > *scanned_at) return done("本机上次对完以后库里有文件改过");
  return done(std::nullopt);
}

}  // namespace

// A recorded vault normally ends the offer, but profile_switch itself records vault001 while an
// offer waits, so a pending offer keeps the answer true. Once legacy_owner is set the answer is
// false for good measure of the other fields.
bool default_offers_legacy(const std::string& profile, const AppConfig& c) {
  return profile == "default" && c.auth.access_token && !c.account.legacy_owner &&
         (!c.account.vault || c.account.legacy_pending);
}

// Drops the profile name and copies the rest; the offer stays in the configuration. Note that the
// two structs list their fields in different orders.
LegacySnapshot legacy_pending_take(const LegacyPending& p) { return {p.modified, p.docs}; }

// The profile must be signed in and have no vault yet, and the default profile must still hold
// vault001, without an owner, with an offer that names this very profile. Once the profile records
// a vault, the result is none.
std::optional<LegacyPending> legacy_vault_pending(const std::string& profile) {
  if (profile == "default") return std::nullopt;
  const AppConfig own = app_config_load_from(profile);
  if (!own.auth.access_token || own.account.vault) return std::nullopt;
  const AppConfig d = app_config_load_from("default");
  if (d.account.vault != std::optional<std::string>(kLegacyVault) || d.account.legacy_owner ||
      !d.account.legacy_pending || d.account.legacy_pending->profile != profile)
    return std::nullopt;
  return d.account.legacy_pending;
}

std::string account_slug(const std::string& name) {
  const std::string key = lower_ascii(trim_ws(name));
  std::string slug;
  bool gap = false;
  // A run of other bytes sets gap, and the "-" is written only when another letter or digit
  // follows. So "--Ann__Lee--" gives "ann-lee", without dashes at either end.
  for (unsigned char c : key) {
    if (c < 0x80 && std::isalnum(c)) {
      if (gap && !slug.empty()) slug += '-';
      slug += static_cast<char>(c);
      gap = false;
    } else {
      gap = true;
    }
  }
  if (slug.size() > 40) slug.resize(40);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // The digest covers the whole key, not the shortened slug, so names that lose their
  // distinguishing characters above still get different folders. A name with no ASCII letters or
  // digits becomes "account-" and the digits.
  const std::string digits = library::sha256_hex(key).substr(0, 12);
  return slug.empty() ? "account-" + digits : slug + "-" + digits;
}

std::variant<LegacySnapshot, LegacyRefusal> legacy_library_check() {
  try {
    const AppConfig d = app_config_peek("default");
    // Other profiles must record no library, and every one must be readable.
    std::optional<std::string> unreadable, recorder;
    const fs::path profiles = data_root() / "profiles";
    std::error_code ec;
    fs::directory_iterator it(profiles, ec), end;
    if (ec && ec != std::errc::no_such_file_or_directory)
      throw Error(profiles.string() + ": " + ec.message());
    std::vector<fs::path> entries;
    for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    // Directory order is unspecified; sorting makes the refusal name the same profile on each run.
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> names;
    for (const auto& e : entries) {
      const std::string name = e.filename().string();
      std::error_code e1;
      const auto own = fs::symlink_status(e, e1);
      if (fs::is_symlink(own)) {
        std::error_code e2;
        // A link among the profiles has to lead to a directory and have a UTF-8 name, or it counts
        // as unreadable. A plain file is skipped instead.
        if (!is_valid_utf8(name) || !fs::is_directory(fs::status(e, e2)) || e2) {
          if (!unreadable) unreadable = name;
          continue;
        }
      } else if (!fs::is_directory(own)) {
        continue;
      }
      if (is_valid_utf8(name)) names.push_back(name);
    }
    for (const auto& name : names) {
      if (name == "default") continue;
      try {
        const AppConfig c = app_config_peek(name);
        // The loop goes on after a recorder is found, because an unreadable profile further on
        // takes precedence in the refusals below.
        if (library_dir_of(name, c) && !recorder) recorder = name;
      } catch (const Error&) {
        if (!unreadable) unreadable = name;
      }
    }
    const fs::path parent = library_parent_dir();
    std::optional<std::string> other_vault;
    bool parent_unlistable = false;
    {
      std::error_code e;
      fs::directory_iterator pit(parent, e);
      if (e && e != std::errc::no_such_file_or_directory) parent_unlistable = true;
      std::vector<std::string> found;
      for (; !e && pit != fs::directory_iterator(); pit.increment(e)) {
        const std::string n = pit->path().filename().string();
        // Matches exactly three digits after "vault": "vault002" counts, "vault2" and "vault0002"
        // do not.
        if (n.size() == 8 && n.starts_with("vault") && std::isdigit(static_cast<unsigned char>(n[5])) &&
            std::isdigit(static_cast<unsigned char>(n[6])) &&
            std::isdigit(static_cast<unsigned char>(n[7])) && n != kLegacyVault)
          found.push_back(n);
      }
      // A failed increment turns the iterator into the end iterator and leaves the loop, so its
      // error has to be looked at here.
      if (e && e != std::errc::no_such_file_or_directory) parent_unlistable = true;
      std::sort(found.begin(), found.end());
      if (!found.empty()) other_vault = found.front();
    }
    std::error_code je;
    const bool journal = fs::exists(library_move_journal_path("default"), je);
    // The findings are gathered first and judged here, which fixes the order of the refusals
    // whatever order they were found in.
    if (unreadable) return LegacyRefusal{fmt::format("读不懂 {} 的设置", *unreadable)};
    if (recorder) return LegacyRefusal{fmt::format("账号 {} 也记着库", *recorder)};
    if (parent_unlistable) return LegacyRefusal{"库的上级目录读不了"};
    if (other_vault) return LegacyRefusal{fmt::format("库的上级目录里还有 {}", *other_vault)};
    if (journal) return LegacyRefusal{"有没搬完的换位置记录"};

    const fs::path library = parent / kLegacyVault;
    // Compares optionals, so a default profile with no library directory refuses too.
    if (library_dir_of("default", d) != std::optional<fs::path>(library)) return LegacyRefusal{"库换过位置"};
    std::error_code ce;
    if (!fs::is_directory(library, ce)) return LegacyRefusal{"库目录不在"};
    // Resolves links, so a library reached through a link is judged by where its files really are.
    const fs::path canonical = fs::canonical(library, ce);
    if (ce) return LegacyRefusal{"库目录不在"};

    const fs::path home = core_user_home();
    std::vector<fs::path> synced = {home / "Library" / "Mobile Documents", home / "Library" / "CloudStorage"};
    for (const char* n : {"Dropbox", "Google Drive", "My Drive", "Box", "pCloud Drive", "Nutstore Files",
                          "坚果云", "OneDrive"})
      synced.push_back(home / n);
    for (const char* v : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"})
      if (auto value = platform::get_env(v); value && fs::path(*value).is_absolute())
        synced.push_back(*value);
    // A folder that does not exist is skipped. The others are made canonical as well, or a linked
    // sync folder would not match the library's resolved path.
    for (const auto& s : synced) {
      std::error_code se;
      if (!fs::exists(s, se)) continue;
      const fs::path cs = fs::canonical(s, se);
      if (!se && inside(canonical, cs)) return LegacyRefusal{"库在网盘的同步目录里"};
    }

    std::error_code ie;
    if (!fs::is_directory(library / ".varo", ie) ||
        !fs::is_regular_file(library / ".varo" / "library.json", ie))
      return LegacyRefusal{"库里没有身份"};
    const auto id = library::library_identity_read(library);
    if (!id) return LegacyRefusal{"库里没有身份"};

    const TreeScan tree = library_tree_scan(library);
    if (auto why = index_agrees(library, *id, tree)) return LegacyRefusal{*why};
    LegacySnapshot snap;
    snap.docs = library::docs_scan(library).docs.size();
    // Stays empty when the scan found no entry with a time after 1970, as in a library with
    // nothing outside ".varo".
    if (tree.latest > 0) snap.modified = local_time_text(tree.latest);
    return snap;
  } catch (const Error& e) {
    // Failures while looking become refusals too, so a caller handles one kind of "no" and an
    // unexpected error does not hand the library over.
    return LegacyRefusal{e.message()};
  } catch (const std::exception& e) {
    return LegacyRefusal{e.what()};
  }
}

}  // namespace varo
