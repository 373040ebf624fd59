/*
 * Reads the library's folders and turns documents, cards and topic notes into the values the index
 * stores, without touching the index itself. Documents go from a folder walk to ScannedDoc entries
 * with fingerprints; index_item_scan compares those with the rows already known and has item_read
 * open only what differs. Notes are listed first by knowledge_files_list and then read one at a
 * time by note_read. Work on the pool writes into one preallocated slot per index, so results keep
 * a fixed order without locks. Files that cannot be read are mostly reported through flags and
 * lists in the results, not by exceptions.
 */
#include "core/library/index/scan.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "core/exec/executor.h"
#include "core/items/docs_scan.h"
#include "core/items/front_matter.h"
#include "core/items/item_record.h"
#include "core/library/front_matter.h"
#include "core/library/identifiers.h"
#include "core/library/item_record.h"
#include "core/library/knowledge/card_kinds.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "core/records/library_records.h"
#include "core/schema/csl_vars.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/files.h"
#include "libs/textkit/utf8.h"

namespace varo::library {

using json = nlohmann::json;

// The callers below use their result slots right after this call, so it must not return before
// every fn(i) has finished.
void parallel_for(size_t n, const std::function<void(size_t)>& fn) { Executor::parallel_for_shared(n, fn); }

namespace {

struct Entry {
  std::string name;
  // Other covers anything that is neither a folder nor a regular file; the note walk passes over
  // it.
  enum { Folder, File, Other } kind;
  platform::EntryStat st;
};

// Lists a folder sorted by name; none when it cannot be listed.
std::optional<std::vector<Entry>> list_folder(const fs::path& dir, std::vector<std::string>& unreadable) {
  std::vector<Entry> out;
  try {
    // Most libraries have no cards or topics: a missing folder is no error.
    auto opened = platform::DirFd::open_if_present(dir);
    // A folder that is not there gives none and adds nothing to the unreadable list.
    if (!opened) return std::nullopt;
    auto& fd = *opened;
    for (auto& n : fd.names()) {
      if (!is_valid_utf8(n)) continue;
      // This inner try keeps one failing entry from ending the whole listing. The folder is then
      // reported, not the entry, and it can be reported more than once.
      try {
        auto st = fd.stat(n);
        Entry e{n, Entry::Other, st};
        // An entry that disappeared between listing the names and this stat is dropped as if it
        // had never been listed.
        if (st.kind == platform::EntryKind::Folder)
          e.kind = Entry::Folder;
        else if (st.regular)
          e.kind = Entry::File;
        else if (st.kind == platform::EntryKind::Missing)
          continue;
        out.push_back(std::move(e));
      } catch (...) {
        // Recorded as unreadable and reported.
        unreadable.push_back(dir.string());
      }
    }
  } catch (const std::system_error& e) {
    // A folder that vanishes during the listing is treated like one that was never there.
    if (e.code().value() != ENOENT) unreadable.push_back(dir.string());
    return std::nullopt;
  }
  // The system returns names in no fixed order; sorting makes repeated scans of the same files
  // give the same list.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// Sizes are unsigned in the stat but signed in the fingerprint, so larger ones are held at
// INT64_MAX instead of turning negative. The placeholder flag is fixed to false here, while the
// overload below carries it over.
FileFingerprint fp_of(const platform::EntryStat& st) {
  return FileFingerprint{
      st.mtime_ns, st.size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(st.size),
      false};
}

FileFingerprint fp_of(const items::FileStamp& st) {
  return FileFingerprint{
      st.modified_ns, st.size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(st.size),
      st.placeholder};
}

std::string source_kind(const std::optional<std::string>& s) {
  return std::string(schema::source_kind_name(items::source_kind(s)));
}

// Accepts 0 to 4294967295, written as a JSON integer or as plain digits in a string, so " 12 "
// gives 12 while 12.0, "-3" and "+5" give none. Unsigned JSON values too large for int64_t turn
// negative in the conversion and are refused too.
std::optional<int64_t> whole_number(const json& fm, const char* key) {
  if (!fm.contains(key)) return std::nullopt;
  std::string s;
  if (fm[key].is_string())
    s = trim(fm[key].get<std::string>());
  else if (fm[key].is_number_integer()) {
    int64_t v = fm[key].get<int64_t>();
    if (v < 0 || v > 4294967295LL) return std::nullopt;
    return v;
  } else
    return std::nullopt;
  // Ten digits always fit stoll, so it cannot overflow. The range still has to be tested
  // afterwards: "4294967296" has ten digits and is one too large.
  if (s.empty() || s.size() > 10) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t v = std::stoll(s);
  if (v > 4294967295LL) return std::nullopt;
  return v;
}

// Every person or body the record names: all CSL name variables, not only
// authors and editors (translators, directors, inventors... are searched too).
std::string creators_text(const json& r) {
  std::string out;
  if (!r.contains("csl") || !r["csl"].is_object()) return out;
  for (const auto& [role, names] : r["csl"].items()) {
    if (schema::csl_variable_class(role) != schema::CslClass::Name || !names.is_array()) continue;
    for (const auto& n : names) {
      if (!n.is_object()) continue;
      std::string name;
      // A literal name is used as it is and wins over given and family. Otherwise the two are
      // joined as "given family", and either may be missing. Names are separated by newlines in
      // the result.
      if (n.contains("literal") && n["literal"].is_string())
        name = n["literal"].get<std::string>();
      else {
        if (n.contains("given") && n["given"].is_string()) name = n["given"].get<std::string>();
        if (n.contains("family") && n["family"].is_string())
          name += (name.empty() ? "" : " ") + n["family"].get<std::string>();
      }
      if (!name.empty()) out += (out.empty() ? "" : "\n") + name;
    }
  }
  return out;
}

std::string csl_text(const json& r, const char* key) {
  if (!r.contains("csl") || !r["csl"].is_object() || !r["csl"].contains(key) || !r["csl"][key].is_string())
    return {};
  return r["csl"][key].get<std::string>();
}

// Returns the whole first letter or digit, which may take several bytes in UTF-8, or an empty
// string when there is none: "#7b" gives "7".
std::string first_alnum(const std::string& folded) {
  for (size_t i = 0; i < folded.size();) {
    size_t s = i;
    char32_t c = utf8_next(folded, i);
    if (is_alnum(c)) return folded.substr(s, i - s);
  }
  return {};
}

// Trims both ends only, so "(x-y)," becomes "x-y". A word made of punctuation alone comes back
// empty.
std::string strip_non_alnum(const std::string& w) {
  size_t b = 0, e = w.size();
  // Leading.
  while (b < e) {
    size_t i = b;
    char32_t c = utf8_next(w, i);
    if (is_alnum(c)) break;
    b = i;
  }
  // Trailing: walk back to a character start.
  while (e > b) {
    size_t s = e - 1;
    // Stepping back one byte may land inside a multi-byte character, so the start is looked up,
    // going no further back than b.
    s = textkit::utf8_char_start(w, s, b);
    size_t i = s;
    char32_t c = utf8_next(w, i);
    if (is_alnum(c)) break;
    e = s;
  }
  return w.substr(b, e - b);
}
}  // namespace

namespace {
// Takes the walk by value so that its paths and names can be moved out instead of copied.
DocsScan scan_of_walk(items::DocsWalkOutput walk) {
  DocsScan out;
  out.docs.reserve(walk.documents.size());
  for (auto& d : walk.documents) {
    ScannedDoc doc;
    doc.body = std::move(d.body);
    doc.rel = std::move(d.body_rel);
    doc.folder = std::move(d.folder_rel);
    doc.record = std::move(d.record);
    doc.derived = std::move(d.derived);
    doc.main = fp_of(d.body_stamp);
    // Without a record stamp the item fingerprint stays empty, and item_read takes that as "no
    // record to open".
    if (d.record_stamp) doc.item = fp_of(*d.record_stamp);
    doc.has_body = d.has_body;
    out.docs.push_back(std::move(doc));
  }
  out.folders = std::move(walk.top_folders);
  for (const auto& u : walk.unreadable) out.unreadable.push_back(u.string());
  return out;
}
}  // namespace

DocsScan docs_scan(const fs::path& root) { return scan_of_walk(items::docs_scan(root / "docs")); }

bool docs_hold_nothing(const fs::path& root) {
  // Folders left behind when every document was taken out (a day path, say) hold nothing either. The
  // look is short: more folders than this, or anything but a folder below the top, and the library is
  // taken as holding something, which only costs the look-ups a library with documents makes.
  constexpr size_t kMostFolders = 32;
  const fs::path docs = root / "docs";
  int error = 0;
  std::vector<fs::path> todo;
  for (const auto& e : platform::folder_entries(docs, error)) {
    // Hidden names are ignored only at this top level; further down a hidden file counts as
    // content.
    if (e.name.starts_with(".")) continue;
    if (e.stat.kind != platform::EntryKind::Folder) return false;
    todo.push_back(docs / e.name);
  }
  // A missing docs folder holds nothing. After any other error the contents are unknown, so the
  // library is taken as holding something.
  if (error != 0) return error == ENOENT;
  for (size_t looked = 0; !todo.empty(); ++looked) {
    // Exactly 32 empty folders still give true; a folder left waiting after 32 have been opened
    // gives false.
    if (looked == kMostFolders) return false;
    const fs::path folder = std::move(todo.back());
    todo.pop_back();
    for (const auto& e : platform::folder_entries(folder, error)) {
      if (e.stat.kind != platform::EntryKind::Folder) return false;
      todo.push_back(folder / e.name);
    }
    // Below the top even a folder that has just vanished gives the cautious answer.
    if (error != 0) return false;
  }
  return true;
}

DocsScan docs_scan_folders(const fs::path& root, const std::vector<std::string>& folders, bool each_on_pool) {
  const fs::path docs = root / "docs";
  items::DocsWalkOutput walk;
  std::vector<std::string> names = folders;
  // Sorting sets the order in which the parts are joined, and it puts equal names side by side for
  // unique, so that a folder named twice is not walked twice.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // A run names each folder it landed in: walked side by side, joined in
  // name order, so the result is the one a walk one after another gives.
  std::vector<items::DocsWalkOutput> parts(names.size());
  // Each call writes only to parts[i], so the walks need no lock.
  parallel_for(names.size(), [&](size_t i) {
    const std::string& rel = names[i];
    items::DocsWalkOutput& part = parts[i];
    // The whole walk passes over these too.
    bool skipped = rel.empty();
    // One such segment anywhere in the path rules the folder out: "a/images/b" and "a/.tmp" are
    // skipped, and so is any path with "..", since that starts with a dot.
    for (const auto& segment : fs::path(rel))
      if (segment.empty() || segment.string()[0] == '.' || segment == "images") skipped = true;
    if (skipped) return;
    std::optional<platform::EntryStat> st;
    try {
      st = platform::stat_no_follow(docs / rel);
    } catch (const std::system_error&) {
      part.unreadable.push_back(docs / rel);
      return;
    }
    // A folder that is gone, or a path that is now something else, adds nothing and is not
    // reported as unreadable.
    if (!st || st->kind != platform::EntryKind::Folder) return;
    bool item = items::docs_walk_folder(docs, docs / rel, rel, part, each_on_pool);
    // Only a name directly under docs can be a top folder: "drafts" may be listed here, "drafts/x"
    // may not.
    if (!item && rel.find('/') == std::string::npos) part.top_folders.push_back(rel);
  });
  for (auto& part : parts) {
    std::move(part.documents.begin(), part.documents.end(), std::back_inserter(walk.documents));
    std::move(part.top_folders.begin(), part.top_folders.end(), std::back_inserter(walk.top_folders));
    std::move(part.unreadable.begin(), part.unreadable.end(), std::back_inserter(walk.unreadable));
  }
  // Several walks may report the same path; sorting and removing repeats leaves it once.
  std::sort(walk.unreadable.begin(), walk.unreadable.end());
  walk.unreadable.erase(std::unique(walk.unreadable.begin(), walk.unreadable.end()), walk.unreadable.end());
  return scan_of_walk(std::move(walk));
}

// Reads h:mm:ss, m:ss or plain seconds: "1:02:03" gives 3600 + 120 + 3 = 3723, "75:30" gives 4530
// and "90.7" gives 90. The first field has no limit of 59, the later ones do, so "1:60" gives
// none.
std::optional<int64_t> duration_parse(std::string_view text) {
  std::string s = trim(text);
  if (s.empty()) return std::nullopt;
  auto num = [](std::string_view p) -> std::optional<int64_t> {
    // At most nine digits keep stoll and the multiplication by 3600 well inside int64_t.
    if (p.empty() || p.size() > 9) return std::nullopt;
    for (char c : p)
      if (c < '0' || c > '9') return std::nullopt;
    return std::stoll(std::string(p));
  };
  size_t c1 = s.find(':');
  if (c1 != std::string::npos) {
    size_t c2 = s.find(':', c1 + 1);
    if (c2 != std::string::npos) {
      auto h = num(std::string_view(s).substr(0, c1));
      auto m = num(std::string_view(s).substr(c1 + 1, c2 - c1 - 1));
      // With a fourth field this part would still contain a colon, which num refuses, so "1:2:3:4"
      // gives none.
      auto sec = num(std::string_view(s).substr(c2 + 1));
      if (!h || !m || !sec || *m > 59 || *sec > 59) return std::nullopt;
      return *h * 3600 + *m * 60 + *sec;
    }
    auto m = num(std::string_view(s).substr(0, c1));
    auto sec = num(std::string_view(s).substr(c1 + 1));
    if (!m || !sec || *sec > 59) return std::nullopt;
    return *m * 60 + *sec;
  }
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The end check refuses trailing text such as "12s". strtod also accepts "inf" and "nan", which
  // isfinite turns away, and the upper bound keeps the cast below in range.
  if (end != s.c_str() + s.size() || !std::isfinite(v) || v < 0 || v > 31536000) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Collects the folded initials under which a record's authors and editors can be found, without
// repeats, in the order first met and authors first. A structured name gives the initial of its
// family name; a literal one can give two, because it does not say which word is the family name.
std::vector<std::string> creator_initials(const json& r) {
  std::vector<std::string> out;
  auto add = [&](const std::string& i) {
    if (!i.empty() && std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
  };
  if (!r.is_object() || !r.contains("csl") || !r["csl"].is_object()) return out;
  static const std::set<std::string> suffixes = {"jr", "sr", "ii", "iii", "iv", "v", "vi", "vii", "viii"};
  for (const char* role : {"author", "editor"}) {
    if (!r["csl"].contains(role) || !r["csl"][role].is_array()) continue;
    for (const auto& n : r["csl"][role]) {
      if (!n.is_object()) continue;
      // Once a family name is present the literal is not looked at, even if the family name yields
      // no initial.
      if (n.contains("family") && n["family"].is_string()) {
        add(first_alnum(text_fold(n["family"].get<std::string>())));
        continue;
      }
      if (!n.contains("literal") || !n["literal"].is_string()) continue;
      std::string lit = n["literal"].get<std::string>(), clean;
      // Bracketed text is replaced by spaces, so words on either side of it do not run together.
      // The other four code points are the full-width brackets. An unclosed bracket blanks the
      // rest of the name.
      int depth = 0;
      for (size_t i = 0; i < lit.size();) {
        size_t s = i;
        char32_t c = utf8_next(lit, i);
        if (c == '(' || c == '[' || c == 0xFF08 || c == 0xFF3B) {
          ++depth;
          clean += ' ';
        } else if (c == ')' || c == ']' || c == 0xFF09 || c == 0xFF3D) {
          // Without this test a stray closing bracket would make the depth negative, and the next
          // bracketed part would then be kept.
          if (depth > 0) --depth;
          clean += ' ';
        } else if (depth > 0) {
          clean += ' ';
        } else {
          clean.append(lit, s, i - s);
        }
      }
      std::vector<std::string> words;
      std::string cur;
      auto flush = [&] {
        // Folding and trimming come before the comparisons below, so "al." matches "al" and "Jr."
        // matches "jr".
        std::string w = strip_non_alnum(text_fold(cur));
        if (!w.empty()) words.push_back(w);
        cur.clear();
      };
      for (size_t i = 0; i < clean.size();) {
        size_t s = i;
        char32_t c = utf8_next(clean, i);
        if (is_space(c))
          flush();
        else
          cur.append(clean, s, i - s);
      }
      flush();
      for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "et" && words[i + 1] == "al") {
          // Everything from "et al" on is cut. If nothing stands before it, the name adds no
          // initial.
          words.resize(i);
          break;
        }
      if (words.empty()) continue;
      add(first_alnum(words[0]));
      // Looks back from the last word for one that is not a suffix and stops before word 0, which
      // was added above. "North River Jr." gives "n" and "r"; a single word gives one initial.
      for (size_t i = words.size(); i-- > 1;)
        if (!suffixes.count(words[i])) {
          add(first_alnum(words[i]));
          break;
        }
    }
  }
  return out;
}

// Reads one document's record and body and derives its index values. When record_unreadable or
// body_unreadable is set it has returned early with the values unfinished, so a caller must check
// both flags before using them.
ScannedItem item_read(const fs::path& docs, const ScannedDoc& d, bool bulk) {
  ScannedItem si{};
  ItemValues& v = si.values;
  json record;
  bool has_record = false;
  // A placeholder is not opened; the item is then built as if it had no record, and the body is
  // handled the same way below.
  if (d.item && !d.item->placeholder) {
    try {
      record = json::parse(platform::read_file(d.record));
      // Valid JSON that is not an object counts as no record, not as an unreadable one.
      has_record = record.is_object();
    } catch (const std::system_error& e) {
      // Gone since the scan: as if it had none; the next sync sees it gone.
      if (e.code() != std::errc::no_such_file_or_directory) {
        si.record_unreadable = true;
        return si;
      }
    } catch (const json::parse_error&) {
      si.record_unreadable = true;
      return si;
    }
  }
  std::optional<std::string> body;
  if (d.has_body && !d.main.placeholder) {
    try {
      body = platform::read_file(d.body);
    } catch (...) {
      // Marked as an unreadable body just below.
    }
    // A body that is not valid UTF-8 is treated like one that could not be read, since the code
    // below walks it character by character.
    if (!body || !is_valid_utf8(*body)) {
      si.body_unreadable = true;
      return si;
    }
  }
  items::FrontMatterData fm;
  if (body) fm = items::front_matter_data(*body);
  // With no body, fm is still default-made, so this relies on a default FrontMatterData already
  // pointing at usable data.
  const json& f = *fm.data;
  if (has_record && record.contains("id") && record["id"].is_string() &&
      is_item_key(record["id"].get<std::string>()))
    v.record_key = record["id"].get<std::string>();
  std::optional<std::string> src = fm_text(f, "source");
  // The record's own type wins. Without it the front matter's source decides: "audio" gives
  // audioRecording, "url" and "clip" give webpage, anything else gives document.
  if (has_record && record.contains("type") && record["type"].is_string())
    v.type = record["type"].get<std::string>();
  else if (body)
    v.type = src == std::optional<std::string>("audio") ? "audioRecording"
             : (src == std::optional<std::string>("url") || src == std::optional<std::string>("clip"))
                 ? "webpage"
                 : "document";
  else
    v.type = "document";
  if (has_record) {
    if (auto y = item_year(record)) v.year = *y;
    v.doi = item_doi(record);
    v.isbn = item_isbn(record);
    v.citekey = item_citekey(record);
  }
  // The title comes from the record, then the front matter, then the path. Without a body the
  // whole last path component is used, because stem would cut "v1.2 notes" down to "v1".
  if (auto t = has_record ? csl_title(record) : std::nullopt)
    v.title = *t;
  else if (auto t2 = fm_text(f, "title"))
    v.title = *t2;
  else
    v.title = d.has_body ? d.body.stem().string() : d.body.filename().string();
  v.title_key = text_fold(v.title);
  v.source = body ? source_kind(src) : "document";
  v.pages = whole_number(f, "total_pages");
  // The fallback is also used when total_pages is present but is not a valid whole number.
  if (!v.pages) v.pages = whole_number(f, "pages");
  if (auto du = fm_text(f, "duration")) v.duration_secs = duration_parse(*du);
  if (body) {
    int64_t n = 0;
    // Counts code points that are not white space, not bytes.
    for (size_t i = 0; i < fm.body.size();) {
      char32_t c = utf8_next(fm.body, i);
      if (!is_space(c)) ++n;
    }
    v.body_chars = n;
  }
  std::optional<int64_t> imported;
  // The import time is tried in order: "created" in the front matter, "added" in the record for a
  // document without a body, then a file time. Dates that do not parse or lie before 1970 are
  // passed over.
  if (auto c = fm_text(f, "created"))
    if (auto t = parse_datetime(*c); t && *t >= 0) imported = *t;
  if (!imported && !d.has_body && has_record && record.contains("added") && record["added"].is_string())
    if (auto t = parse_datetime(record["added"].get<std::string>()); t && *t >= 0) imported = *t;
  // File times are in nanoseconds and imported_at is in seconds. Zero remains when there is
  // neither a body nor a record.
  if (!imported)
    imported = d.has_body ? d.main.mtime_ns / 1'000'000'000 : (d.item ? d.item->mtime_ns / 1'000'000'000 : 0);
  v.imported_at = *imported;
  v.source_file = fm_text(f, "source_file");
  // PDFs, pictures and recordings record the file they came from under
  // `source` alone: an absolute path there names the original as well.
  if (!v.source_file)
    if (auto s = fm_text(f, "source"); s && s->find("://") == std::string::npos && fs::path(*s).is_absolute())
      v.source_file = s;
  // A web address wins over a file name. From a path only the last part is kept, so
  // "/a/b/talk.mp3" gives "talk.mp3"; a path ending in a slash has no last part and is kept whole.
  if (auto u = fm_text(f, "source_url"))
    v.origin = u;
  else if (v.source_file) {
    std::string name = fs::path(*v.source_file).filename().string();
    v.origin = name.empty() ? *v.source_file : name;
  }
  v.fts_title = search_form(v.title);
  if (body) {
    // In a bulk run a body with text is only marked as deferred and fts_body is left unset, so the
    // caller has to supply the search text later. A blank body is not deferred.
    if (bulk && !trim(fm.body).empty())
      v.body_deferred = true;
    else
      v.fts_body = search_form(fm.body);
  }
  if (has_record) {
    std::string tags_text;
    v.tags = items::item_tag_texts(record);
    for (const auto& t : v.tags) tags_text += (tags_text.empty() ? "" : "\n") + t;
    if (record.contains("collections") && record["collections"].is_array())
      for (const auto& c : record["collections"])
        if (c.is_string()) v.collections.push_back(c.get<std::string>());
    std::string extra;
    if (v.year) extra = std::to_string(*v.year);
    if (v.citekey) extra += (extra.empty() ? "" : "\n") + *v.citekey;
    // The position is the only thing that tells these six texts apart, so their order must match
    // whatever reads meta_fts.
    std::array<std::string, 6> m = {search_form(creators_text(record)),
                                    search_form(csl_text(record, "container-title")),
                                    search_form(csl_text(record, "publisher")),
                                    search_form(csl_text(record, "abstract")),
                                    search_form(tags_text),
                                    search_form(extra)};
    // When all six are empty meta_fts stays unset.
    if (std::any_of(m.begin(), m.end(), [](const std::string& s) { return !s.empty(); })) v.meta_fts = m;
    for (const auto& p : item_identifiers(record)) v.ids.push_back(p);
    v.initials = creator_initials(record);
    v.convert_failed = record.contains("convert_failed") && record["convert_failed"].is_object();
    if (v.convert_failed)
      v.convert_failed_content = records::failed_content_of(records::convert_failed_read(record));
  }
  (void)docs;
  return si;
}

// Returns only the documents that are new or changed, or all of them with reread_all. The result
// is shorter than the batch, so each entry carries its place there: if documents 1 and 3 of four
// changed, out[0].index is 1 and out[1].index is 3.
std::vector<ScannedItem> index_item_scan(const fs::path& docs, const std::vector<ScannedDoc>& batch,
                                         const ItemsSnapshot& snapshot, bool reread_all, bool bulk) {
  std::vector<size_t> todo;
  std::vector<std::optional<SnapshotRow>> rows(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    auto it = snapshot.find(batch[i].rel);
    if (it != snapshot.end()) {
      // The known row is kept even when the document has changed, so the caller can tell an update
      // from a new document.
      rows[i] = it->second;
      // Both fingerprints must match. The item one is optional, so adding or removing a record
      // counts as a change even when the body is untouched.
      if (!reread_all && it->second.main == batch[i].main && it->second.item == batch[i].item) continue;
    }
    todo.push_back(i);
  }
  std::vector<ScannedItem> out(todo.size());
  parallel_for(todo.size(), [&](size_t k) {
    size_t i = todo[k];
    // This assignment replaces the whole slot, so index and row must be set after it.
    out[k] = item_read(docs, batch[i], bulk);
    out[k].index = i;
    out[k].row = rows[i];
  });
  return out;
}

// Lists cards first, then each topic's notes, without opening any of them. Every note carries the
// layer that note_read uses to choose its title and fields.
NotesWalk knowledge_files_list(const fs::path& root) {
  NotesWalk out;
  auto rel_of = [&](const fs::path& p) { return p.lexically_relative(root).generic_string(); };
  // The lambda calls itself for subfolders, which is why it is held in a named std::function and
  // captured by reference.
  std::function<void(const fs::path&, const std::string&, const std::optional<std::string>&)> walk =
      [&](const fs::path& dir, const std::string& layer, const std::optional<std::string>& topic) {
        std::vector<std::string> bad;
        auto entries = list_folder(dir, bad);
        for (auto& b : bad) out.unreadable.push_back(rel_of(b));
        if (!entries) return;
        for (const auto& e : *entries) {
          if (e.name.starts_with(".")) continue;
          if (e.kind == Entry::Folder) {
            walk(dir / e.name, layer, topic);
          } else if (e.kind == Entry::File && e.name.ends_with(".md")) {
            std::string l = layer;
            // Only the _index.md directly in the topic's folder describes the topic; one in a
            // subfolder stays a chapter.
            if (topic && e.name == "_index.md" && dir == root / *topic) l = "topic";
            out.notes.push_back({dir / e.name, rel_of(dir / e.name), l, topic, fp_of(e.st)});
          }
        }
      };
  walk(root / "cards", "card", std::nullopt);
  std::vector<std::string> bad;
  // Files lying directly in topics belong to no topic and are passed over. The list of failures is
  // declared outside the condition because it is needed even when the listing gives none.
  if (auto topics = list_folder(root / "topics", bad)) {
    for (const auto& t : *topics)
      if (t.kind == Entry::Folder && !t.name.starts_with("."))
        walk(root / "topics" / t.name, "chapter", "topics/" + t.name);
  }
  for (auto& b : bad) out.unreadable.push_back(rel_of(b));
  return out;
}

// None means that the file could not be read or is not valid UTF-8. Missing front matter fields
// are no failure, since the title falls back to a file or folder name.
std::optional<NoteValues> note_read(const NoteFile& n) {
  std::string text;
  try {
    text = platform::read_file(n.path);
  } catch (...) {
    // The caller marks an unreadable note.
    return std::nullopt;
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  auto fm = items::front_matter_data(text);
  NoteValues v;
  v.id = fm_text(*fm.data, "id");
  if (auto t = fm_text(*fm.data, "title")) {
    v.title = *t;
  } else if (n.layer == "card") {
    v.title = n.path.stem().string();
  } else if (n.layer == "topic") {
    v.title = n.path.parent_path().filename().string();
  } else {
    std::string s = n.path.stem().string();
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A leading number is dropped only when a hyphen follows it: "03-methods" becomes "methods",
    // while "2024" and "3d-print" stay as they are.
    if (i > 0 && i < s.size() && s[i] == '-') s = s.substr(i + 1);
    v.title = s;
  }
  // The subtitle is added before the key and the search text are made, so both include it.
  if (n.layer == "topic")
    if (auto sub = fm_text(*fm.data, "subtitle")) v.title += "\n" + *sub;
  v.title_key = text_fold(v.title);
  if (n.layer == "card") {
    v.kind = card_kind_normalize(fm_text(*fm.data, "kind").value_or(""));
    auto aliases = fm_text_list(*fm.data, "aliases");
    if (!aliases.empty()) {
      // Every alias has a newline on both sides, as in "\nab\ncd\n", so a search for "\nab\n"
      // finds the whole alias and not part of a longer one.
      std::string a = "\n";
      for (const auto& x : aliases) a += x + "\n";
      v.aliases = a;
    }
  }
  // An empty list stores 0; a missing or malformed one leaves the count unset.
  if (fm.data->contains("sources") && (*fm.data)["sources"].is_array())
    v.sources = static_cast<int64_t>((*fm.data)["sources"].size());
  v.fts_title = search_form(v.title);
  v.fts_body = search_form(fm.body);
  return v;
}

}  // namespace varo::library
