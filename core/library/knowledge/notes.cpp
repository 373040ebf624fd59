/*
 * Reads a topic folder into one record and prepares note text for summaries and filters. A topic
 * read checks the index file, parses its front matter, walks the members in depth and then reads
 * the index again for the summary. Members that cannot be read are gathered in the record and the
 * walk goes on, whereas an unreadable index fails the whole topic. The summary comes from a line
 * scanner that skips Markdown structure and stops at a sentence end or a length limit.
 */
#include "core/library/knowledge/notes.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/items/front_matter.h"
#include "core/library/front_matter.h"
#include "core/library/index/schema.h"
#include "core/library/search/syntax.h"
#include "core/library/text.h"
#include "libs/platform/dir_handle.h"

namespace varo::library {

std::optional<nlohmann::json> front_matter_head_read(const fs::path& file) {
  std::string head;
  try {
    head = platform::DirFd::open(file.parent_path()).read_prefix(file.filename().string(), 16384);
  } catch (...) {
    // The caller reports a note it cannot read.
    return std::nullopt;
  }
  // The prefix may cut a character in two, hence the lossy conversion. Front matter whose closing
  // fence lies past the prefix gives an empty value, not none.
  return std::move(*items::front_matter_data(utf8_lossy(head)).data);
}

namespace {
// Drops a leading order number: "01-intro" gives "intro". Only the first dash counts, so
// "2024-05-x" gives "05-x", and "a-b" stays whole.
std::string title_from_name(const fs::path& p) {
  std::string s = p.stem().string();
  size_t dash = s.find('-');
  if (dash != std::string::npos && dash > 0 &&
      std::all_of(s.begin(), s.begin() + static_cast<long>(dash),
                  [](char c) { return c >= '0' && c <= '9'; }))
    s = s.substr(dash + 1);
  return s;
}

// Members: Markdown files in name order, chapter folders (with their own
// _index.md) walked in depth.
void members_walk(const fs::path& base, const fs::path& dir, int level, TopicNote& t) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    entries.push_back(*it);
  // An error midway also lands here: the entries already gathered are dropped and the folder
  // counts as unreadable as a whole.
  if (ec) {
    t.unreadable.push_back(dir);
    return;
  }
  // Directory iteration has no defined order; sorting keeps the member list stable.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& e : entries) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".") || name == "_index.md") continue;
    // Must come before is_directory, which follows links; a link to a parent folder could
    // otherwise make the walk run in circles.
    if (e.is_symlink()) continue;
    if (e.is_directory()) {
      fs::path idx = e.path() / "_index.md";
      // A folder without its own _index.md is passed over with everything in it and is not
      // reported.
      if (fs::is_regular_file(idx)) {
        auto fm = front_matter_head_read(idx);
        if (!fm) {
          t.unreadable.push_back(idx);
          // With the chapter index unreadable, the pages below it are left out too.
          continue;
        }
        // The chapter goes in before its pages, which come one level deeper. Its fallback title is
        // the plain folder name, number included.
        t.members.push_back({idx, idx.lexically_relative(base).generic_string(),
                             fm_text(*fm, "title").value_or(name), level});
        members_walk(base, e.path(), level + 1, t);
      }
    } else if (e.is_regular_file() && name.ends_with(".md")) {
      auto fm = front_matter_head_read(e.path());
      if (!fm) {
        t.unreadable.push_back(e.path());
        continue;
      }
      t.members.push_back({e.path(), e.path().lexically_relative(base).generic_string(),
                           fm_text(*fm, "title").value_or(title_from_name(e.path())), level});
    }
  }
}
}  // namespace

std::variant<TopicNote, NotTopic, TopicUnreadable> topic_note_read(const fs::path& folder) {
  fs::path index = folder / "_index.md";
  std::optional<platform::EntryStat> st;
  try {
    st = platform::stat_no_follow(index);
  } catch (...) {
    // Reported as an unreadable topic.
    return TopicUnreadable{};
  }
  // A missing index, a folder of that name or a symbolic link means "not a topic"; only a failing
  // stat or read means "unreadable".
  if (!st || !st->regular) return NotTopic{};
  auto fm = front_matter_head_read(index);
  if (!fm) return TopicUnreadable{};
  TopicNote t;
  t.folder = folder;
  t.index = index;
  members_walk(folder, folder, 1, t);
  // Counts chapter indexes as well as pages, but not the unreadable entries.
  t.member_count = t.members.size();
  t.mtime = st->mtime_ns;
  // The topic is as new as its newest member, so an edit to a page moves the topic's time even
  // when the index is untouched. Members without a fingerprint are passed over.
  for (const auto& m : t.members)
    if (auto f = file_fingerprint(m.path)) t.mtime = std::max(t.mtime, f->mtime_ns);
  t.id = fm_text(*fm, "id");
  t.title = fm_text(*fm, "title").value_or(folder.filename().string());
  t.subtitle = fm_text(*fm, "subtitle");
  t.sources = fm_text_list(*fm, "sources");
  std::string head;
  try {
    // Reads up to 1048576 bytes this time, because the summary needs body text that may lie past
    // the shorter front matter prefix.
    head = platform::DirFd::open(folder).read_prefix("_index.md", 1 << 20);
  } catch (...) {
    // No readable index head: the topic is read without it.
  }
  t.summary = note_first_sentence(items::front_matter_data(utf8_lossy(head)).body);
  return t;
}

namespace {
bool rule_line(const std::string& t) {
  return !t.empty() && t.find_first_not_of(" *-=_") == std::string::npos;
}
// Two characters or more, all "=" or all "-": the line that makes the text above it a heading.
bool underline(const std::string& t) {
  return t.size() >= 2 &&
         (t.find_first_not_of('=') == std::string::npos || t.find_first_not_of('-') == std::string::npos);
}
std::string strip_inline(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in.compare(i, 2, "**") == 0) {
      // Together with the loop's own step this passes both asterisks. A single asterisk is kept.
      ++i;
      continue;
    }
    if (in[i] == '`') continue;
    if (in[i] == '[') {
      size_t close = in.find(']', i);
      if (close != std::string::npos) {
        out += in.substr(i + 1, close - i - 1);
        i = close;
        if (i + 1 < in.size() && in[i + 1] == '(') {
          size_t paren = in.find(')', i + 1);
          if (paren != std::string::npos) i = paren;
        }
        continue;
      }
    }
    out += in[i];
  }
  return out;
}
}  // namespace

// Joins the lines of the first paragraph until a sentence ends, the paragraph ends or 80
// characters are used up. Text with no sentence end comes back whole, and a body without plain
// text gives an empty string.
std::string note_first_sentence(std::string_view body) {
  std::vector<std::string> lines;
  size_t b = 0;
  while (b <= body.size()) {
    size_t e = body.find('\n', b);
    std::string line(body.substr(b, e == std::string_view::npos ? body.npos : e - b));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  std::string out;
  size_t chars = 0;
  bool fence = false;
  for (size_t li = 0; li < lines.size(); ++li) {
    std::string t = trim(lines[li]);
    if (t.starts_with("```") || t.starts_with("~~~")) {
      fence = !fence;
      continue;
    }
    if (fence) continue;
    // Looks one line ahead, since a heading of this form shows only by its underline: in
    // "Title\n=====\nBody line" the first two lines are skipped.
    bool next_underline = li + 1 < lines.size() && underline(trim(lines[li + 1]));
    if (t.empty() || t.starts_with("#") || t.starts_with("|") || t.starts_with("![") || t.starts_with("<") ||
        rule_line(t) || next_underline) {
      // Before any text is gathered these lines are skipped; afterwards they end the paragraph.
      if (!out.empty()) return out;
      continue;
    }
    // Quote marks go first, then one list marker, so "> - quoted item!" is reduced to "quoted
    // item!".
    size_t q = 0;
    while (q < t.size() && t[q] == '>') ++q;
    t = trim(t.substr(q));
    if (t.starts_with("- ") || t.starts_with("* ") || t.starts_with("+ "))
      t = t.substr(2);
    else {
      size_t d = 0;
      while (d < t.size() && t[d] >= '0' && t[d] <= '9') ++d;
      if (d > 0 && t.compare(d, 2, ". ") == 0) t = t.substr(d + 2);
    }
    t = trim(strip_inline(t));
    if (t.empty()) continue;
    // A last byte of 0x80 or more belongs to a non-ASCII character, such as a Chinese one, and the
    // next line is then joined without a blank.
    if (!out.empty() && static_cast<unsigned char>(out.back()) < 0x80) {
      out += ' ';
      ++chars;  // the joining blank is part of the summary's length
    }
    for (size_t i = 0; i < t.size();) {
      // Tested before each character, so 80 characters with nothing after them get no ellipsis.
      // Characters are counted, not bytes.
      if (chars > 79) {
        out += "\u2026";
        return out;
      }
      size_t s = i;
      char32_t c = utf8_next(t, i);
      out.append(t, s, i - s);
      ++chars;
      bool end = c == '!' || c == '?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1B || c == 0xFF1F;
      // A point ends the sentence only before a blank, a tab or the end of the line, so "3.14"
      // does not.
      if (c == '.' && (i >= t.size() || t[i] == ' ' || t[i] == '\t')) end = true;
      if (end) return out;
    }
  }
  return out;
}

std::optional<std::vector<NoteFilterTerm>> note_filter_terms(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto terms = search_query_terms(*text);
  // A filter without terms is the same as no filter; callers never get an empty list.
  if (terms.empty()) return std::nullopt;
  std::vector<NoteFilterTerm> out;
  for (const auto& t : terms) {
    NoteFilterTerm f;
    f.key = search_form(t.text);
    f.pattern = text_fold(trim(t.text));
    f.negated = t.negated;
    f.is_title = t.kind == TermKind::title;
    // Marks a term bound to a field other than the title, so that callers can tell it from free
    // text.
    f.is_other_field = t.kind != TermKind::title && t.kind != TermKind::any;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace varo::library
