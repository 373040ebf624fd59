/*
 * Keeps a queue on disk as one list file per library folder and brings it back at start. Saves
 * pass one lock and a per-list sequence mark, take a fresh stamp and replace the file whole.
 * Loading first judges the current folder's own list: used, set aside when it does not fit, or
 * left alone when it cannot be read. If the library's identity is known, neighbouring lists are
 * searched for a newer one of the same identity; it is rebased, merged with ours, written here,
 * and only then marked as moved at its old place.
 */
#include "desktop/feeder/queue_list.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "desktop/feeder/feeder.h"
#include "desktop/pending.h"
#include "desktop/support.h"
#include "libs/platform/process.h"
#include "libs/textkit/utf8.h"

namespace fs = std::filesystem;

namespace varo_desktop::feeder {

DiagSink stderr_sink() {
  return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

// Each side gets its own error code, because canonical forms are compared only when both paths
// resolve. If one does not exist, comparing a resolved path with an unresolved one could tell
// apart two spellings of the same place.
bool paths_same(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  auto ca = fs::canonical(a, ea);
  auto cb = fs::canonical(b, eb);
  if (!ea && !eb) return path_equal(ca.string(), cb.string());
  return path_equal(a.string(), b.string());
}

namespace {

bool textkit_utf8_valid(const std::string& s) { return textkit::utf8_valid(s, textkit::kUtf8WellFormed); }

uint64_t now_nanos() {
  auto n = std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  // A clock set before 1970 gives a negative count, which a plain cast would turn into a huge
  // stamp that beats every real one; 0 is used instead.
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

}  // namespace

uint64_t stamp_next() {
  // One generator serves the whole process, and the lock keeps two threads from advancing it at
  // once.
  static std::mutex mu;
  static records::WrittenAtStamp stamps;
  std::lock_guard lk(mu);
  return stamps.next(now_nanos());
}

std::optional<std::string> queue_list_write(const fs::path& path, const records::FeederList& list) {
  std::string bytes;
  try {
    // Encoding comes before any disk access, so a list that cannot be encoded leaves folder and
    // old file untouched.
    bytes = records::feeder_list_write(list);
  } catch (const std::exception&) {
    return std::string("path contains invalid UTF-8 characters");
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec.message();
  // The temporary file sits in the list's own folder, so the rename stays on one file system. The
  // process id keeps two processes from sharing it, and the leading dot means list_name never
  // takes it for a list.
  fs::path tmp = path.parent_path() /
                 ("." + path.filename().string() + "." + std::to_string(platform::current_pid()) + ".tmp");
  return replace_whole(path, tmp, bytes);
}

std::optional<std::string> queue_list_record(const fs::path& path, const LibraryPlace& place,
                                             const std::vector<records::SavedEntry>& items) {
  records::FeederList list;
  list.library = place.folder;
  list.library_id = place.id;
  list.items = items;
  list.written_at = stamp_next();
  return queue_list_write(path, list);
}

uint64_t save_sequence_next() {
  static std::atomic<uint64_t> seq{0};
  return seq.fetch_add(1);
}

SaveOutcome queue_list_save(const fs::path& list, const LibraryPlace& place,
                            const std::vector<records::SavedEntry>& items, uint64_t seq, const DiagSink& diag,
                            std::string* error) {
  // Held across the check and the write. If it were released between them, an older snapshot could
  // pass the check and still land after a newer one.
  static std::mutex lock;
  // Highest number gone ahead per list, by path components.
  static std::map<fs::path, uint64_t> marks;
  std::lock_guard lk(lock);
  // Normalised so that two spellings such as "/r/./x.json" and "/r/x.json" share one mark.
  fs::path key = list.lexically_normal();
  // An equal number is skipped too: with the mark at 7, saves 6 and 7 are dropped and 8 goes
  // ahead. The very first number, 0, passes because no mark exists yet.
  if (auto it = marks.find(key); it != marks.end() && it->second >= seq) return SaveOutcome::Skipped;
  // The mark is set before the write and stays when the write fails, so a retry needs a new number
  // from save_sequence_next.
  marks[key] = seq;
  if (auto err = queue_list_record(list, place, items)) {
    diag("投料台列表没存上：" + *err);
    if (error) *error = *err;
    return SaveOutcome::Failed;
  }
  return SaveOutcome::Written;
}

namespace {

bool list_name(const std::string& name) {
  // 26 characters are "path-" (5), 16 hex digits and ".json" (5), so the extension starts at 21.
  // The length test comes first because substr(21) throws on a shorter name.
  if (name.size() != 26 || name.rfind("path-", 0) != 0 || name.substr(21) != ".json") return false;
  return std::all_of(name.begin() + 5, name.begin() + 21, [](char c) { return std::isxdigit(uint8_t(c)); });
}

// The path with its last extension replaced: "path-x.json" to
// "path-x.<tail>".
fs::path beside(const fs::path& list, const std::string& tail) {
  // Names made this way are longer than a list's own name, so list_name rejects them and a
  // set-aside or conflict copy is never taken over as a list.
  return list.parent_path() / (list.stem().string() + "." + tail);
}

enum class Linked { Made, Exhausted, Failed };
// Hard-links the list to the first free "<stem>.<what>-<n>.json", n from
// `start` to start + 999.
Linked link_copy(const fs::path& list, const std::string& what, uint64_t start, fs::path& made,
                 std::string& error) {
  for (uint64_t n = start; n <= start + 999; ++n) {
    fs::path copy = beside(list, what + "-" + std::to_string(n) + ".json");
    std::error_code ec;
    // Creating a hard link fails when the name is taken, so finding a free name and claiming it
    // are one step and no earlier copy is overwritten. Only that error moves on to the next
    // number; another one would most likely repeat 999 times.
    fs::create_hard_link(list, copy, ec);
    if (!ec) {
      made = copy;
      return Linked::Made;
    }
    if (ec == std::errc::file_exists) continue;
    error = ec.message();
    return Linked::Failed;
  }
  return Linked::Exhausted;
}

// Keeps the three newest set-aside copies of the list.
void prune_aside(const fs::path& list) {
  std::string prefix = list.stem().string() + ".unreadable-";
  if (!textkit_utf8_valid(prefix)) return;
  std::vector<std::pair<unsigned __int128, fs::path>> copies;
  std::error_code ec;
  for (fs::directory_iterator it(list.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The length test guards the substr calls below: a name must hold the prefix and ".json"
    // without overlap.
    if (!textkit_utf8_valid(name) || name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 5 ||
        name.substr(name.size() - 5) != ".json")
      continue;
    std::string digits = name.substr(prefix.size(), name.size() - 5 - prefix.size());
    if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
    // 38 digits is the longest run that always fits, since 10^38 - 1 is below 2^128 while some
    // 39-digit numbers are not. Names outside this form are neither counted nor removed.
    if (digits.empty() || digits.size() > 38 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    unsigned __int128 n = 0;
    for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
    copies.emplace_back(n, it->path());
  }
  // Sorted by value and not as text, where "9" would come before "10".
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 3; i < copies.size(); ++i) {
    std::error_code rm;
    fs::remove(copies[i].second, rm);  // pruning is best effort: the newest copies stay
  }
}

// Sets an unreadable list aside under a new name; false (with its line
// told) when it could not be.
bool set_aside(const fs::path& list, const DiagSink& diag) {
  fs::path copy;
  std::string error;
  // The copy is linked before the list's name is removed, so the contents have at least one name
  // throughout. Both names lead to the same data, and removing one leaves the other whole.
  switch (link_copy(list, "unreadable", now_nanos(), copy, error)) {
    case Linked::Failed:
      diag("投料台列表读不懂，也没能收起来，这次不改它：" + error);
      return false;
    case Linked::Exhausted:
      diag("投料台列表读不懂，也找不到地方收起来，这次不改它");
      return false;
    case Linked::Made:
      break;
  }
  std::error_code ec;
  fs::remove(list, ec);
  if (ec) {
    std::error_code undo;
    fs::remove(copy, undo);  // the list itself stays; its copy would only repeat it
    diag("投料台列表读不懂，也没能收起来，这次不改它：" + ec.message());
    return false;
  }
  prune_aside(list);
  return true;
}

// The whole file; none with `missing` set when it does not exist, none
// with `error` set when it cannot be read.
std::optional<std::string> read_whole(const fs::path& p, bool& missing, std::string& error) {
  missing = false;
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (!fs::exists(st)) {
    // Only a file that is surely absent counts as missing. Another status error, such as a denied
    // folder, is reported as unreadable, so the caller does not start an empty queue over a list
    // that may exist.
    missing = !ec || ec == std::errc::no_such_file_or_directory;
    error = ec.message();
    return std::nullopt;
  }
  std::ifstream f(p, std::ios::binary);
  std::string bytes;
  if (f) bytes.assign(std::istreambuf_iterator<char>(f), {});
  if (!f && !f.eof()) {
    error = std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

bool feeder_list_file_candidate(const fs::path& own, const fs::path& entry) {
  if (path_equal(own.string(), entry.string())) return false;
  std::string name = entry.filename().string();
  return textkit_utf8_valid(name) && list_name(name);
}

std::optional<records::FeederList> feeder_list_take_over(const std::string& library_id,
                                                         const fs::path& current_library,
                                                         std::optional<uint64_t> after,
                                                         const fs::path& file) {
  bool gone = false;
  std::string unread;
  auto bytes = read_whole(file, gone, unread);
  if (!bytes) return std::nullopt;
  records::FeederList l;
  try {
    l = records::feeder_list_read(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;  // another location's broken list is that location's business
  }
  // An absent library_id compares unequal to a given one, so a list without an identity is never
  // taken over.
  if (l.format != 1 || l.moved_to || l.library_id != library_id || paths_same(l.library, current_library))
    return std::nullopt;
  // Equal stamps do not count as newer: with `after` at 10, a list stamped 10 stays and one
  // stamped 11 is taken.
  if (after && l.written_at <= *after) return std::nullopt;
  return l;
}

std::optional<QueueListLoad> queue_list_load(const fs::path& data_root, const LibraryPlace& place,
                                             const DiagSink& diag) {
  QueueListLoad out;
  out.list = list_path(data_root, place.folder);
  std::optional<uint64_t> our_stamp;
  bool missing = false;
  std::string error;
  auto bytes = read_whole(out.list, missing, error);
  // The list exists but its contents are unknown, so the caller gets none and must not save over
  // it.
  if (!bytes && !missing) {
    diag("投料台列表读不出来：" + error);
    return std::nullopt;
  }
  if (bytes) {
    std::optional<records::FeederList> ours;
    try {
      ours = records::feeder_list_read(*bytes);
    } catch (const std::exception&) {
      // Unreadable: set aside below.
    }
    // Identities count against the list only when both are known, so a list saved before the
    // library had one still loads.
    bool usable = ours && ours->format == 1 &&
                  !(ours->library_id && place.id && *ours->library_id != *place.id) &&
                  paths_same(ours->library, place.folder);
    if (!usable) {
      if (!set_aside(out.list, diag)) return std::nullopt;
    } else if (!ours->moved_to) {
      out.items = std::move(ours->items);
      our_stamp = ours->written_at;
    }
  }
  if (!place.id) return out;

  // A list the library left at its earlier folder, newer than ours.
  std::optional<std::pair<fs::path, records::FeederList>> theirs;
  std::error_code ec;
  for (fs::directory_iterator it(out.list.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!feeder_list_file_candidate(out.list, it->path())) continue;
    auto l = feeder_list_take_over(*place.id, place.folder, our_stamp, it->path());
    if (!l) continue;
    // The newest candidate wins; on equal stamps the one met later in the directory replaces the
    // earlier.
    if (theirs && l->written_at < theirs->second.written_at) continue;
    theirs.emplace(it->path(), std::move(*l));
  }
  if (!theirs) return out;
  auto& [their_path, their] = *theirs;

  // The move is expressed as one pair, old folder to new. With A to B, "A/docs/x.md" becomes
  // "B/docs/x.md", and a path outside A gives no result and stays as it was.
  std::vector<PathMove> rebase{{their.library, place.folder}};
  auto moved = [&](auto& p) {
    if (auto m = tidy_remap_path(p, rebase)) p = *m;
  };
  std::vector<records::SavedEntry> merged = their.items;
  for (auto& s : merged) {
    moved(s.path);
    if (s.land_in) moved(*s.land_in);
    if (s.state.tag == records::SavedState::Tag::Partial) moved(s.state.output);
  }
  bool conflict = false;
  // Their entries come first and keep their order. An entry only we have is appended; for a shared
  // path ours replaces theirs only when ours has a task id and theirs has none. Two different ids
  // keep theirs and raise the conflict.
  for (const auto& s : out.items) {
    auto found = std::find_if(merged.begin(), merged.end(), [&](const records::SavedEntry& m) {
      return path_equal(m.path.string(), s.path.string());
    });
    if (found == merged.end()) {
      merged.push_back(s);
    } else if (!found->task_id) {
      if (s.task_id) *found = s;
    } else if (s.task_id && *s.task_id != *found->task_id) {
      conflict = true;
    }
  }
  std::error_code exists_ec;
  if (conflict && fs::exists(out.list, exists_ec)) {
    fs::path copy;
    std::string error;
    // Must come before the write below, which renames a new file over this name. The hard link
    // then still leads to the old contents, and so to our task ids.
    switch (link_copy(out.list, "conflict", stamp_next(), copy, error)) {
      case Linked::Failed:
        diag("投料台列表另存不成，这次不接别处那份：" + error);
        return out;
      case Linked::Exhausted:
        return out;
      case Linked::Made:
        diag("投料台两处列表里同一份文件各有云端任务号，这里那份另存了一份");
        break;
    }
  }
  // The merged list is written before the old one is marked. A failure here leaves the old list
  // unmarked, so the next load can find it again, and this run goes on with our own items.
  if (auto err = queue_list_record(out.list, place, merged)) {
    diag("投料台列表没接到库的新位置：" + *err);
    return out;
  }
  // The tombstone keeps folder and identity but has no items, and moved_to makes
  // feeder_list_take_over refuse it from now on.
  records::FeederList left;
  left.library = their.library;
  left.library_id = their.library_id;
  left.written_at = stamp_next();
  left.moved_to = place.folder;
  if (auto err = queue_list_write(their_path, left)) diag("投料台旧位置那份没能记上已搬走：" + *err);
  out.items = std::move(merged);
  return out;
}

bool tidy_record_present(const fs::path& library) {
  std::error_code ec;
  for (fs::directory_iterator it(library / ".varo", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Ten characters are "tidy-" plus ".json", so the two parts cannot overlap. A folder that
    // cannot be listed counts as having no record.
    if (name == "tidy.json" ||
        (name.rfind("tidy-", 0) == 0 && name.size() >= 10 && name.compare(name.size() - 5, 5, ".json") == 0))
      return true;
  }
  return false;
}

std::optional<fs::path> tidy_remap_path(const fs::path& p, const std::vector<PathMove>& moves) {
  return pending::path_follow_moves(p, moves);
}

std::optional<std::string> tidy_remap_into(const std::string& into, const fs::path& base,
                                           const std::vector<PathMove>& moves) {
  // The text is joined to the base, moved as a full path and made relative again with "/"
  // separators. With base "/lib" and a move of "/lib/docs/a" to "/lib/docs/b", "docs/a/x" becomes
  // "docs/b/x".
  auto m = tidy_remap_path(base / into, moves);
  if (!m) return std::nullopt;
  return m->lexically_relative(base).generic_string();
}

}  // namespace varo_desktop::feeder
