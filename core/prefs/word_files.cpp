/*
 * Reads and writes word lists as plain text, comma or tab tables and JSON, and merges imported
 * entries into a library. On the way in, read_word_file picks a reader by format and yields
 * entries plus warnings or notes, which hotwords_import_merge then folds into a HotwordLibrary one
 * by one. On the way out, write_word_file picks a writer and then lists what the format cannot
 * carry. The table writer and header reader are a matched pair: column names, the "|" list
 * separator and the trimming rules must change on both sides together.
 */
#include "core/prefs/word_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/error/error.h"
#include "core/prefs/pref_text.h"
#include "core/records/json_reader.h"

namespace varo::prefs {

namespace fs = std::filesystem;
namespace r = records;
using ojson = nlohmann::ordered_json;

// Takes the bare word without a dot, in either ASCII case, so "CSV" gives Csv while ".csv" gives
// nullopt.
std::optional<WordFileFormat> word_format_parse(const std::string& word) {
  std::string w = ascii_lower(word);
  if (w == "txt") return WordFileFormat::Txt;
  if (w == "csv") return WordFileFormat::Csv;
  if (w == "tsv") return WordFileFormat::Tsv;
  if (w == "json") return WordFileFormat::Json;
  return std::nullopt;
}

// path.extension() keeps its dot, so "list.TSV" yields ".TSV" and "TSV" is parsed. An extension
// shorter than two characters is empty or a lone dot, as in "list.", and has no format.
std::optional<WordFileFormat> word_format_from_path(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2) return std::nullopt;
  return word_format_parse(ext.substr(1));
}

std::string word_format_name(WordFileFormat f) {
  switch (f) {
    case WordFileFormat::Txt:
      return "txt";
    case WordFileFormat::Csv:
      return "csv";
    case WordFileFormat::Tsv:
      return "tsv";
    case WordFileFormat::Json:
      return "json";
  }
  // Reached just for a value outside the enum, since each named format returns above.
  return "txt";
}

// The 50 in both length messages is printed here but tested in hotwords_import_merge, so the two
// places must change together. lang_or_field holds a language for TranslationTooLong, and
// "aliases" or "tags" for ItemsDropped.
std::string import_note_text(const ImportNote& n) {
  switch (n.kind) {
    case ImportNote::TermTooLong:
      return fmt::format("「{}」超过 {} 个字：带过来了，太长，转录时不用", n.term, 50);
    case ImportNote::TranslationTooLong:
      return fmt::format("「{}」的 {} 译名超过 {} 个字：带过来了，翻译时照样用", n.term, n.lang_or_field, 50);
    case ImportNote::ItemsDropped:
      return fmt::format("「{}」的{}里有 {} 个不是文字或是空的，没带过来", n.term,
                         n.lang_or_field == "aliases" ? "别名" : "标签", n.count);
  }
  return {};
}

// Splits a list cell on "|", trims each piece, and drops empty pieces and repeats while keeping
// first-seen order: "a|b||a" gives a, b. The inverse is cell_join.
std::vector<std::string> cell_values(const std::string& cell) {
  std::vector<std::string> out;
  std::set<std::string> have;
  size_t start = 0;
  // Runs one step past the end so that the last piece, which has no "|" after it, is closed by the
  // same code.
  for (size_t i = 0; i <= cell.size(); ++i) {
    if (i == cell.size() || cell[i] == '|') {
      std::string value = trim_mark(std::string_view(cell).substr(start, i - start));
      if (!value.empty() && have.insert(value).second) out.push_back(std::move(value));
      start = i + 1;
    }
  }
  return out;
}

// Joins values with "|" and has no escape for a "|" inside a value. Such a value is still written,
// but a notice says that it will split on reading: the single alias "x|y" comes back from
// cell_values as x and y.
std::string cell_join(const std::string& term, const std::string& label,
                      const std::vector<std::string>& values, std::vector<std::string>& notices) {
  std::string s;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].find('|') != std::string::npos)
      notices.push_back(fmt::format("「{}」的{}「{}」里有「|」，读回来会被拆开", term, label, values[i]));
    s += (i ? "|" : "") + values[i];
  }
  return s;
}

// Compares the value with its own trimmed form, because the header reader trims the cell and the
// outer blanks would not survive a round trip. It reports only; the value is written unchanged.
void cell_trim_notice(std::vector<std::string>& notices, const std::string& term, const std::string& label,
                      const std::string& value) {
  if (trim_mark(value) != value)
    notices.push_back(fmt::format("「{}」的{}「{}」首尾有空白，读回来会去掉", term, label, value));
}

// Both words are among those the flag parser in read_header_form accepts, so a written flag reads
// back the same.
std::string flag_text(bool v) { return v ? "true" : "false"; }

std::optional<std::string> optional_text(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

namespace {

// ---- delimited records ----

struct RecordError : std::runtime_error {
  // index is the number of records already finished, which is the zero-based position of the one
  // that failed. read_header_form treats 0 as a broken header and adds 1 for other rows.
  RecordError(const std::string& what, size_t index) : std::runtime_error(what), record(index) {}
  size_t record;  // 0 = the first record
};

// Splits delimited text into records: double-quote quoting with doubled
// quotes inside, records end at LF, CR or CRLF, quoted cells may span lines,
// rows may differ in length, blank lines are skipped.
std::vector<std::vector<std::string>> read_records(std::string_view text, char sep) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  // any records that the current row held something, even just an empty quoted cell or a
  // separator. It is what tells a line containing only "" from a blank line, since both end as one
  // empty cell.
  bool quoted = false, in_quotes = false, any = false;
  size_t i = 0, line = 1;
  auto end_cell = [&] {
    // The moved-from string has no guaranteed content, so it is cleared before the next cell
    // builds on it.
    row.push_back(std::move(cell));
    cell.clear();
    quoted = false;
  };
  auto end_row = [&] {
    end_cell();
    // Skips a row only when it is one empty cell and nothing was seen on the line. A row of
    // separators such as ",," is kept as three empty cells.
    if (!(row.size() == 1 && row[0].empty() && !any)) rows.push_back(std::move(row));
    row.clear();
    any = false;
  };
  while (i < text.size()) {
    char c = text[i];
    if (in_quotes) {
      // Inside quotes, two quotes in a row stand for one and the cell goes on; a single quote ends
      // the quoting. Separators and line ends fall through below and are kept as text.
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cell += '"';
          i += 2;
          continue;
        }
        in_quotes = false;
        ++i;
        continue;
      }
      if (c == '\n') ++line;
      cell += c;
      ++i;
      continue;
    }
    // A quote opens quoting only at the start of a cell. In a"b it is ordinary text, and text
    // after a closing quote is appended, so "a"b reads as ab.
    if (c == '"' && cell.empty() && !quoted) {
      in_quotes = quoted = any = true;
      ++i;
      continue;
    }
    if (c == sep) {
      any = true;
      end_cell();
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      end_row();
      // Steps over the LF of a CRLF pair, so the pair ends one row and adds one to the line
      // number.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
      ++line;
      continue;
    }
    any = true;
    cell += c;
    ++i;
  }
  // Input ran out inside a quoted cell. The whole read fails here, because everything after the
  // opening quote was swallowed into that cell and no row boundary in it can be relied on.
  if (in_quotes) throw RecordError(fmt::format("引号没有收尾（到第 {} 行还没收）", line), rows.size());
  // Closes a last row that has no line end. After a final line end all three tests are false, so
  // no extra empty row appears.
  if (!cell.empty() || !row.empty() || any) end_row();
  return rows;
}

// Returns the cell bare unless it holds the separator, a quote, CR or LF; then it is wrapped and
// inner quotes are doubled, so a"b becomes "a""b". This is the form read_records undoes. A comma
// needs no quoting when the separator is a tab.
std::string quote_cell(const std::string& s, char sep) {
  if (s.find(sep) == std::string::npos && s.find_first_of("\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Without this, a leading UTF-8 byte order mark would become part of the first header name or
// precede the JSON root. Text shorter than three bytes simply fails the comparison.
std::string strip_bom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return std::string(text);
}

enum class Col {
  Term,
  Translation,
  Aliases,
  Tags,
  Category,
  Note,
  Context,
  Pronunciation,
  Frequency,
  NoTranslate,
  CaseSensitive
};
// lang is filled only for Translation columns. Equality covers both fields, so translations.en and
// translations.ja can stand side by side while a second translations.en counts as a duplicate.
struct Column {
  Col col;
  std::string lang;
  bool operator==(const Column&) const = default;
};

const char* const kKnownColumns =
    "term、translations.<语言>（如 translations.en）、aliases（多个用 | "
    "隔开）、tags（同上）、category、note、context、"
    "pronunciation、frequency、no_translate、case_sensitive";

// Accepts an optional "+" and then 1 to 10 digits, with a value from 1 to 4294967295. "+12" gives
// 12; "0", "-3", "1.5" and "4294967296" give nullopt.
std::optional<uint32_t> positive_u32(std::string_view v) {
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  // Ten digits is the length of the largest uint32_t, and the cap also keeps the 64-bit sum below
  // from overflowing.
  if (v.empty() || v.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n < 1 || n > 4294967295ULL) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// Reads a table whose first record names the columns, in whatever order. Header trouble and broken
// quoting throw and abort the import; trouble within a data row only adds a warning, and the row
// is still kept.
WordFileImport read_header_form(std::string_view raw, char sep, const std::string& now) {
  WordFileImport out;
  std::vector<std::vector<std::string>> rows;
  std::string text = strip_bom(raw);
  try {
    rows = read_records(text, sep);
  } catch (const RecordError& e) {
    if (e.record == 0) throw Error(e.what()).with("读不出表头");
    throw Error(e.what()).with(fmt::format("第 {} 行读不出", e.record + 1));
  }
  if (rows.empty()) throw Error("没有表头").with("读不出表头");
  std::vector<Column> cols;
  bool has_term = false;
  for (const auto& h : rows[0]) {
    std::string name = trim_mark(h);
    Column c{Col::Term, {}};
    bool ok = true;
    // The prefix "translations." is 13 characters and is matched in lower case only. What follows
    // is kept as the language with its case unchanged, and an empty language makes the column
    // unknown.
    if (name.rfind("translations.", 0) == 0) {
      c.col = Col::Translation;
      c.lang = trim_unicode(name.substr(13));
      ok = !c.lang.empty();
    } else {
      static const std::map<std::string, Col> names = {{"term", Col::Term},
                                                       {"aliases", Col::Aliases},
                                                       {"tags", Col::Tags},
                                                       {"category", Col::Category},
                                                       {"note", Col::Note},
                                                       {"context", Col::Context},
                                                       {"pronunciation", Col::Pronunciation},
                                                       {"frequency", Col::Frequency},
                                                       {"no_translate", Col::NoTranslate},
                                                       {"case_sensitive", Col::CaseSensitive}};
      // The other column names match in either ASCII case, so "Term" and "term" are the same
      // column and giving both is reported as a duplicate below.
      auto it = names.find(ascii_lower(name));
      if (it == names.end())
        ok = false;
      else
        c.col = it->second;
    }
    if (!ok)
      throw Error(fmt::format("表头里有不认识的列「{}」；认得的列：{}", trim_unicode(h), kKnownColumns));
    if (std::find(cols.begin(), cols.end(), c) != cols.end())
      throw Error(fmt::format("表头里「{}」出现了两次", trim_unicode(h)));
    if (c.col == Col::Term) has_term = true;
    cols.push_back(c);
  }
  if (!has_term) throw Error("表头里没有 term 列（词本身）");
  for (size_t r = 1; r < rows.size(); ++r) {
    // Counts records with the header as 1. Blank lines are not counted and a quoted cell may span
    // lines, so this can differ from the line number in an editor.
    size_t rowno = r + 1;
    const auto& cells = rows[r];
    // The term starts empty and is set by its column. A row with a blank term still becomes an
    // entry here; hotwords_import_merge later skips it as "empty_term".
    HotwordEntry e = hotword_entry_new("", "file_import", now);
    if (cells.size() > cols.size())
      out.warnings.push_back(
          fmt::format("第 {} 行比表头多 {} 格，多出来的没用上", rowno, cells.size() - cols.size()));
    // Stops at the shorter of the two lengths. A short row leaves its missing columns at the
    // values of the new entry, and surplus cells were already warned about.
    for (size_t k = 0; k < cols.size() && k < cells.size(); ++k) {
      std::string v = trim_mark(cells[k]);
      // A blank cell means false without a warning. A word in neither list also means false but is
      // reported, so "maybe" gives one warning and a cleared flag.
      auto flag = [&](bool& target) {
        std::string l = ascii_lower(v);
        if (l.empty() || l == "false" || l == "0" || l == "no" || l == "否")
          target = false;
        else if (l == "true" || l == "1" || l == "yes" || l == "是")
          target = true;
        else {
          out.warnings.push_back(fmt::format("第 {} 行的「{}」看不出是是还是否，按否记", rowno, v));
          target = false;
        }
      };
      switch (cols[k].col) {
        case Col::Term:
          e.term = v;
          break;
        case Col::Translation:
          if (!v.empty()) translations_set(e.translations, cols[k].lang, v);
          break;
        case Col::Aliases:
          e.aliases = cell_values(v);
          break;
        case Col::Tags:
          e.tags = cell_values(v);
          break;
        case Col::Category:
          e.category = v.empty() ? std::nullopt : std::optional<std::string>(v);
          break;
        case Col::Pronunciation:
          e.pronunciation = v.empty() ? std::nullopt : std::optional<std::string>(v);
          break;
        case Col::Note:
          // The trimmed text only decides whether the cell is blank; the stored note is the raw
          // cell, so its outer blanks and line breaks survive. Context does the same, which is why
          // write_table gives no trim notice for these two.
          e.note = v.empty() ? std::nullopt : std::optional<std::string>(cells[k]);
          break;
        case Col::Context:
          e.context = v.empty() ? std::nullopt : std::optional<std::string>(cells[k]);
          break;
        case Col::Frequency:
          // A blank cell leaves the frequency of the new entry as it is and says nothing; an
          // unusable one also leaves it but adds a warning.
          if (!v.empty()) {
            if (auto n = positive_u32(v))
              e.frequency = *n;
            else
              out.warnings.push_back(fmt::format("第 {} 行的频次「{}」不是正整数，按 1 记", rowno, v));
          }
          break;
        case Col::NoTranslate:
          flag(e.no_translate);
          break;
        case Col::CaseSensitive:
          flag(e.case_sensitive);
          break;
      }
    }
    out.entries.push_back(std::move(e));
  }
  return out;
}

// Lets read_simple_list tell what the second cell of a two-cell comma line is. The match is exact,
// so a category outside this set is taken as a translation there.
bool is_category_word(const std::string& s) {
  for (const char* c : {"人名", "机构", "术语", "概念", "产品", "地名", "其他"})
    if (s == c) return true;
  return false;
}

// Reads one word per line with optional translation and category cells. There is no quoting in
// this form, so a quote is ordinary text.
WordFileImport read_simple_list(std::string_view text, const std::string& now) {
  WordFileImport out;
  size_t start = 0, lineno = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i != text.size() && text[i] != '\n') continue;
    // Counted before blank and comment lines are skipped, so warnings name the real line of the
    // input.
    ++lineno;
    std::string line = trim_mark(text.substr(start, i - start));
    start = i + 1;
    if (line.empty() || line[0] == '#' || line.rfind("//", 0) == 0) continue;
    // One tab anywhere makes the tab the only separator of that line, and commas become part of
    // the text. Otherwise both "," and the full-width "，" separate.
    bool tabbed = line.find('\t') != std::string::npos;
    std::vector<std::string> cells;
    size_t s = 0, j = 0;
    while (true) {
      // w is the byte width of the separator at j, or 0 for none: 1 for a tab or comma, 3 for "，"
      // in UTF-8. Skipping just 1 byte for the latter would leave two stray bytes at the front of
      // the next cell.
      size_t w = 0;
      if (j < line.size()) {
        if (tabbed ? line[j] == '\t' : line[j] == ',')
          w = 1;
        else if (!tabbed && line.compare(j, 3, "，") == 0)
          w = 3;
      }
      if (j < line.size() && !w) {
        ++j;
        continue;
      }
      cells.push_back(trim_mark(std::string_view(line).substr(s, j - s)));
      // The test comes after the push, so a line yields at least one cell and cells[0] below is
      // valid. A trailing separator adds an empty cell: "a," gives "a" and "".
      if (j >= line.size()) break;
      j += w;
      s = j;
    }
    HotwordEntry e = hotword_entry_new(cells[0], "file_import", now);
    std::string translation, category;
    // used is how many cells the chosen layout consumes; the rest are counted in the warning. For
    // "a,b,c,d" it is 3, so one cell is reported as surplus.
    size_t used = 1;
    if (cells.size() >= 2) {
      // A tabbed line is term and translation. With commas, two cells depend on the word: "北京,地名"
      // sets the category, "北京,Beijing" the translation. From three cells on the position alone
      // decides, and the third is the category whatever it says.
      if (tabbed) {
        translation = cells[1];
        used = 2;
      } else if (cells.size() == 2) {
        (is_category_word(cells[1]) ? category : translation) = cells[1];
        used = 2;
      } else {
        translation = cells[1];
        category = cells[2];
        used = 3;
      }
    }
    if (cells.size() > used)
      out.warnings.push_back(fmt::format("第 {} 行多出 {} 格，没用上", lineno, cells.size() - used));
    // This form has no place to name a language, so its translation is always stored under "en".
    if (!translation.empty()) translations_set(e.translations, "en", translation);
    if (!category.empty()) e.category = category;
    out.entries.push_back(std::move(e));
  }
  return out;
}

// Chooses between the two table forms by the first non-blank line. It is a header only if it
// contains the separator and its first cell, without quotes and in either case, is "term";
// everything else is read as a simple list. A header with term in a later column is therefore not
// recognised.
WordFileImport read_delimited(std::string_view text, char sep, const std::string& now) {
  size_t start = 0;
  std::optional<std::string> first;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i != text.size() && text[i] != '\n') continue;
    std::string_view line = text.substr(start, i - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = i + 1;
    if (!trim_mark(line).empty()) {
      first = std::string(line);
      break;
    }
  }
  if (!first || first->find(sep) == std::string::npos) return read_simple_list(text, now);
  std::string cell = first->substr(0, first->find(sep));
  while (!cell.empty() && cell.front() == '"') cell.erase(cell.begin());
  while (!cell.empty() && cell.back() == '"') cell.pop_back();
  if (ascii_lower(trim_mark(cell)) == "term") return read_header_form(text, sep, now);
  return read_simple_list(text, now);
}

bool is_null(const r::JNode& n) { return n.kind == r::JNode::Kind::Null; }
std::optional<std::string> opt_text(const r::JNode& n) {
  if (is_null(n)) return std::nullopt;
  return r::json_read_string(n);
}

// Reads the shape write_json produces. Unlike the other readers it takes no current time, since
// entries bring their own timestamps, and it also fills out.head with the library's identity.
WordFileImport read_json(std::string_view raw) {
  WordFileImport out;
  std::string text = strip_bom(raw);
  CloudLibraryHead head;
  try {
    auto root = r::json_parse_strict(text);
    // Title, description and isActive are passed through the readers but their values are dropped;
    // head keeps only the id, the name and the merged origins.
    auto read_head = [&](const r::JNode& n) {
      r::json_read_record(
          n, "CloudLibraryHead",
          {{"id", r::JPresence::Defaulted,
            [&](const r::JNode& x) { head.id = is_null(x) ? "" : r::json_read_string(x); }},
           {"name", r::JPresence::Required, [&](const r::JNode& x) { head.name = r::json_read_string(x); }},
           {"title", r::JPresence::Optional, [&](const r::JNode& x) { (void)opt_text(x); }},
           {"description", r::JPresence::Optional, [&](const r::JNode& x) { (void)opt_text(x); }},
           {"isActive", r::JPresence::Defaulted,
            [&](const r::JNode& x) { (void)(is_null(x) || r::json_read_bool(x)); }},
           {"mergedOrigins", r::JPresence::Defaulted, [&](const r::JNode& x) {
              if (is_null(x)) return;
              r::json_read_list(x, [&](const r::JNode& o) {
                LibraryOrigin lo;
                r::json_read_record(
                    o, "LibraryOrigin",
                    {{"cloud_library_id", r::JPresence::Required,
                      [&](const r::JNode& y) { lo.cloud_library_id = r::json_read_string(y); }},
                     {"cloud_name", r::JPresence::Required,
                      [&](const r::JNode& y) { lo.cloud_name = r::json_read_string(y); }}});
                head.merged_origins.push_back(lo);
              });
            }}});
    };
    auto read_word = [&](const r::JNode& w) {
      HotwordEntry e;
      std::optional<std::string> source;
      // Keeps non-blank strings untrimmed, once each, and counts what it drops. Repeats are not
      // counted: ["a","a","",5] keeps one "a" and reports 2. A value that is neither an array nor
      // null counts as one dropped item instead of failing the import.
      auto keep_items = [&](const r::JNode& x, std::vector<std::string>& into, const char* field) {
        size_t dropped = 0;
        if (x.kind == r::JNode::Kind::Array) {
          for (const auto& it : x.items) {
            if (it.kind == r::JNode::Kind::String && !trim_mark(it.s).empty()) {
              if (std::find(into.begin(), into.end(), it.s) == into.end()) into.push_back(it.s);
            } else {
              ++dropped;
            }
          }
        } else if (!is_null(x)) {
          dropped = 1;
        }
        return std::pair<size_t, std::string>(dropped, field);
      };
      // Notes need the term, so the counts wait here until the whole record is read and e.term is
      // set, whichever field came first.
      std::vector<std::pair<size_t, std::string>> drops;
      // Blank text becomes nullopt, so a later merge sees the field as missing and not as a value
      // that conflicts. Other text is kept untrimmed.
      auto text_field = [](const r::JNode& x) -> std::optional<std::string> {
        auto v = opt_text(x);
        if (v && trim_mark(*v).empty()) return std::nullopt;
        return v;
      };
      r::json_read_record(
          w, "CloudHotword",
          {{"id", r::JPresence::Defaulted,
            [&](const r::JNode& x) {
              std::string id = is_null(x) ? "" : trim_unicode(r::json_read_string(x));
              // write_json writes "" for an entry without an origin, so a blank id must leave
              // origin_id unset for the round trip to hold.
              if (!id.empty()) e.origin_id = id;
            }},
           {"term", r::JPresence::Required,
            [&](const r::JNode& x) { e.term = trim_mark(r::json_read_string(x)); }},
           {"translations", r::JPresence::Defaulted,
            [&](const r::JNode& x) {
              if (is_null(x)) return;
              if (x.kind != r::JNode::Kind::Object) r::json_invalid_type(x, "a map");
              for (const auto& m : x.members)
                e.translations.emplace_back(m.key, r::json_read_string(m.value));
            }},
           {"aliases", r::JPresence::Defaulted,
            [&](const r::JNode& x) { drops.push_back(keep_items(x, e.aliases, "aliases")); }},
           {"category", r::JPresence::Optional, [&](const r::JNode& x) { e.category = text_field(x); }},
           {"tags", r::JPresence::Defaulted,
            [&](const r::JNode& x) { drops.push_back(keep_items(x, e.tags, "tags")); }},
           {"note", r::JPresence::Optional, [&](const r::JNode& x) { e.note = text_field(x); }},
           {"context", r::JPresence::Optional, [&](const r::JNode& x) { e.context = text_field(x); }},
           {"pronunciation", r::JPresence::Optional,
            [&](const r::JNode& x) { e.pronunciation = text_field(x); }},
           {"metadata", r::JPresence::Optional,
            [&](const r::JNode& x) {
              // An empty object counts as no metadata, matching the {} that write_json emits when
              // extra is unset. Anything else is kept as serialized JSON text.
              if (is_null(x) || (x.kind == r::JNode::Kind::Object && x.members.empty())) return;
              e.extra = x.to_json().dump();
            }},
           {"frequency", r::JPresence::Defaulted,
            [&](const r::JNode& x) {
              // Clamps instead of rejecting: 0 becomes 1 and 5000000000 becomes 4294967295. An Int
              // node becomes 1, null keeps the default, and other kinds are a type error.
              if (x.kind == r::JNode::Kind::Uint)
                e.frequency = x.u < 2 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(x.u, 4294967295ULL));
              else if (x.kind == r::JNode::Kind::Int)
                e.frequency = 1;
              else if (!is_null(x))
                r::json_invalid_type(x, "a whole number");
            }},
           {"noTranslate", r::JPresence::Defaulted,
            [&](const r::JNode& x) { e.no_translate = !is_null(x) && r::json_read_bool(x); }},
           {"caseSensitive", r::JPresence::Defaulted,
            [&](const r::JNode& x) { e.case_sensitive = !is_null(x) && r::json_read_bool(x); }},
           {"source", r::JPresence::Defaulted,
            [&](const r::JNode& x) { source = is_null(x) ? "" : r::json_read_string(x); }},
           {"createdAt", r::JPresence::Optional, [&](const r::JNode& x) { e.created_at = opt_text(x); }},
           {"updatedAt", r::JPresence::Optional, [&](const r::JNode& x) { e.updated_at = opt_text(x); }}});
      // A missing, null or blank source falls back to "batch_import", while the other formats mark
      // their entries "file_import".
      e.source = source && !trim_mark(*source).empty() ? *source : "batch_import";
      for (const auto& [n, field] : drops)
        if (n > 0) out.notes.push_back(ImportNote{ImportNote::ItemsDropped, e.term, field, n});
      out.entries.push_back(std::move(e));
    };
    r::json_read_record(root, "CloudHotwordLibrary",
                        {{"library", r::JPresence::Required, read_head},
                         {"words", r::JPresence::Defaulted, [&](const r::JNode& x) {
                            if (!is_null(x)) r::json_read_list(x, read_word);
                          }}});
  } catch (const std::exception& e) {
    // Every failure above, from syntax to a wrong field type, ends here and is rethrown with the
    // expected shape as context. Entries read before the failure are discarded with out.
    throw Error(e.what()).with(
        "不是 varo 的热词表 JSON（应为 {\"library\": {…}, \"words\": […]}，网页资料包里的 hotwords/*.json "
        "就是这个形状）");
  }
  out.head = head;
  return out;
}

// ---- writing ----

std::vector<std::string> omitted_labels(WordFileFormat f, const HotwordLibrary& t) {
  auto any = [&](auto pred) { return std::any_of(t.entries.begin(), t.entries.end(), pred); };
  std::vector<std::string> out;
  bool txt = f == WordFileFormat::Txt;
  bool table = f == WordFileFormat::Csv || f == WordFileFormat::Tsv;
  if (txt) {
    if (any([](const HotwordEntry& e) { return !e.translations.empty(); })) out.push_back("译名");
    if (any([](const HotwordEntry& e) { return !e.aliases.empty(); })) out.push_back("别名");
    if (any([](const HotwordEntry& e) { return !e.tags.empty(); })) out.push_back("标签");
    if (any([](const HotwordEntry& e) { return e.category.has_value(); })) out.push_back("分类");
    if (any([](const HotwordEntry& e) { return e.note.has_value(); })) out.push_back("备注");
    if (any([](const HotwordEntry& e) { return e.context.has_value(); })) out.push_back("例句");
    if (any([](const HotwordEntry& e) { return e.pronunciation.has_value(); })) out.push_back("读音");
    // 1 is the ordinary frequency, so only another value counts as information lost.
    if (any([](const HotwordEntry& e) { return e.frequency != 1; })) out.push_back("频次");
    if (any([](const HotwordEntry& e) { return e.no_translate || e.case_sensitive; })) out.push_back("标记");
  }
  if (txt || table) {
    if (t.origin || !t.merged_origins.empty() ||
        any([](const HotwordEntry& e) { return e.origin_id.has_value(); }))
      out.push_back("云端出处");
    if (any([](const HotwordEntry& e) { return e.extra.has_value(); })) out.push_back("附加信息");
    if (t.description) out.push_back("说明");
  }
  if (t.starred) out.push_back("星标");
  if (t.legacy_text) out.push_back("旧版原文");
  return out;
}

WordFileExport write_txt(const HotwordLibrary& t) {
  WordFileExport out;
  std::vector<std::string> written;
  // A term that cannot stand on a line of its own goes to skipped, not into the text. The header
  // count below uses written, so it matches the lines that follow.
  for (const auto& e : t.entries) (word_unwritable_as_line(e.term) ? out.skipped : written).push_back(e.term);
  std::string name = t.name;
  // The name sits in a one-line "#" comment. A line break in it would push the rest onto a new
  // line, where it would read as a word.
  std::replace(name.begin(), name.end(), '\n', ' ');
  std::replace(name.begin(), name.end(), '\r', ' ');
  out.text = fmt::format("# varo 热词表「{}」（共 {} 个词）；每行一个词\n", name, written.size());
  for (size_t i = 0; i < written.size(); ++i) out.text += (i ? "\n" : "") + written[i];
  out.text += "\n";
  return out;
}

WordFileExport write_table(const HotwordLibrary& t, char sep) {
  WordFileExport out;
  // Collects languages in order of first appearance across all entries; this fixes the translation
  // columns for the whole table.
  std::vector<std::string> langs;
  for (const auto& e : t.entries)
    for (const auto& [l, _] : e.translations)
      if (std::find(langs.begin(), langs.end(), l) == langs.end()) langs.push_back(l);
  // term must stay first: read_delimited looks at the first cell to recognise a header. The names
  // pushed below must also be ones read_header_form knows.
  std::vector<std::string> header = {"term"};
  for (const auto& l : langs) header.push_back("translations." + l);
  for (const char* h : {"aliases", "tags", "category", "note", "context", "pronunciation", "frequency",
                        "no_translate", "case_sensitive"})
    header.push_back(h);
  auto emit = [&](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i)
      out.text += (i ? std::string(1, sep) : "") + quote_cell(cells[i], sep);
    out.text += "\n";
  };
  emit(header);
  for (const auto& e : t.entries) {
    // Column positions of this entry's translations in their stored order. With header en, ja, an
    // entry stored as ja, en gives 1, 0, which is not sorted, so its order will change on reading
    // and a notice is added.
    std::vector<size_t> idx;
    for (const auto& [l, _] : e.translations)
      idx.push_back(static_cast<size_t>(std::find(langs.begin(), langs.end(), l) - langs.begin()));
    if (!std::is_sorted(idx.begin(), idx.end()))
      out.lossy.push_back(fmt::format("「{}」的译名顺序与表头不同，读回来会按表头的顺序排", e.term));
    for (const auto& [_, v] : e.translations) cell_trim_notice(out.lossy, e.term, "译名", v);
    for (const auto& v : e.aliases) cell_trim_notice(out.lossy, e.term, "别名", v);
    for (const auto& v : e.tags) cell_trim_notice(out.lossy, e.term, "标签", v);
    if (e.category) cell_trim_notice(out.lossy, e.term, "字段", *e.category);
    if (e.pronunciation) cell_trim_notice(out.lossy, e.term, "字段", *e.pronunciation);
    auto join = [&](const std::vector<std::string>& v, const char* label) {
      return cell_join(e.term, label, v, out.lossy);
    };
    // These cells must follow the header order exactly, since the reader matches them by position.
    // A language the entry lacks gives an empty cell, which reads back as no translation.
    std::vector<std::string> cells = {e.term};
    for (const auto& l : langs) {
      std::string v;
      for (const auto& [k, x] : e.translations)
        if (k == l) v = x;
      cells.push_back(v);
    }
    cells.push_back(join(e.aliases, "别名"));
    cells.push_back(join(e.tags, "标签"));
    cells.push_back(e.category.value_or(""));
    cells.push_back(e.note.value_or(""));
    cells.push_back(e.context.value_or(""));
    cells.push_back(e.pronunciation.value_or(""));
    cells.push_back(std::to_string(e.frequency));
    cells.push_back(flag_text(e.no_translate));
    cells.push_back(flag_text(e.case_sensitive));
    emit(cells);
  }
  return out;
}

// ordered_json keeps insertion order, so the assignments below also fix the order of keys in the
// file.
WordFileExport write_json(const HotwordLibrary& t) {
  WordFileExport out;
  auto opt = [](const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); };
  ojson head;
  head["id"] = t.origin ? t.origin->cloud_library_id : "";
  // A library with a cloud origin exports the cloud name as name and its local name as title;
  // without one, both are the local name and id is empty.
  head["name"] = t.origin ? t.origin->cloud_name : t.name;
  head["title"] = t.name;
  head["description"] = opt(t.description);
  head["isActive"] = t.active;
  if (!t.merged_origins.empty()) {
    head["mergedOrigins"] = ojson::array();
    for (const auto& o : t.merged_origins)
      head["mergedOrigins"].push_back(
          ojson{{"cloud_library_id", o.cloud_library_id}, {"cloud_name", o.cloud_name}});
  }
  ojson words = ojson::array();
  for (const auto& e : t.entries) {
    ojson w;
    w["id"] = e.origin_id.value_or("");
    w["term"] = e.term;
    // Starts as an explicit object, because a default json value is null and an entry without
    // translations would otherwise write null in place of {}.
    ojson tr = ojson::object();
    for (const auto& [l, v] : e.translations) tr[l] = v;
    w["translations"] = tr;
    w["aliases"] = e.aliases;
    w["category"] = opt(e.category);
    w["tags"] = e.tags;
    w["note"] = opt(e.note);
    w["context"] = opt(e.context);
    w["pronunciation"] = opt(e.pronunciation);
    // extra holds JSON text, so it is parsed back to nest as a value and not as a quoted string.
    // Text that is not valid JSON makes parse throw and ends the export.
    w["metadata"] = e.extra ? ojson::parse(*e.extra) : ojson::object();
    w["frequency"] = e.frequency;
    w["noTranslate"] = e.no_translate;
    w["caseSensitive"] = e.case_sensitive;
    w["source"] = e.source;
    w["createdAt"] = opt(e.created_at);
    w["updatedAt"] = opt(e.updated_at);
    words.push_back(std::move(w));
  }
  ojson root;
  root["library"] = head;
  root["words"] = words;
  // dump throws if a string is not valid UTF-8, so such text ends the export instead of reaching
  // the file.
  out.text = root.dump(2) + "\n";
  return out;
}

}  // namespace

// Only JSON can fill head, and it ignores now. Throws Error when a headed table or JSON cannot be
// read; terms are not checked here, which is left to the merge.
WordFileImport read_word_file(WordFileFormat f, std::string_view text, const std::string& now) {
  switch (f) {
    case WordFileFormat::Txt: {
      WordFileImport out;
      for (const auto& w : hotwords_text_words(text))
        out.entries.push_back(hotword_entry_new(w, "file_import", now));
      return out;
    }
    case WordFileFormat::Csv:
      return read_delimited(text, ',', now);
    case WordFileFormat::Tsv:
      return read_delimited(text, '\t', now);
    case WordFileFormat::Json:
      return read_json(text);
  }
  return {};
}

WordFileExport write_word_file(WordFileFormat f, const HotwordLibrary& t) {
  WordFileExport out;
  switch (f) {
    case WordFileFormat::Txt:
      out = write_txt(t);
      break;
    case WordFileFormat::Csv:
      out = write_table(t, ',');
      break;
    case WordFileFormat::Tsv:
      out = write_table(t, '\t');
      break;
    case WordFileFormat::Json:
      out = write_json(t);
      break;
  }
  // Set after the switch because each case assigns the whole result over out.
  out.omitted = omitted_labels(f, t);
  return out;
}

// Merges entries by trimmed, case-sensitive term and returns one outcome per incoming entry, in
// order. Local values win: gaps are filled, differing values are reported as conflicts, and only
// frequency may overwrite. New terms are appended, so stored entries keep their positions and the
// index stays valid.
std::vector<EntryOutcome> hotwords_import_merge(HotwordLibrary& t, const std::vector<HotwordEntry>& incoming,
                                                const std::string& now, std::vector<ImportNote>& notes) {
  std::vector<EntryOutcome> outcomes;
  std::set<std::string> seen;
  // One index over the stored terms (trimmed, exact case), so that an import
  // is linear in its entries even against a full table.
  std::unordered_map<std::string, size_t> index;
  index.reserve(t.entries.size() + incoming.size());
  // emplace ignores a key that is already there, so if two stored terms trim to the same text, the
  // first one receives the merge.
  for (size_t i = 0; i < t.entries.size(); ++i) index.emplace(trim_mark(t.entries[i].term), i);
  for (const auto& in : incoming) {
    EntryOutcome o;
    std::string key = trim_mark(in.term);
    o.term = key;
    if (key.empty()) {
      o.kind = EntryOutcome::Skipped;
      o.reason = "empty_term";
      outcomes.push_back(o);
      continue;
    }
    if (key.find_first_of("\r\n") != std::string::npos) {
      o.kind = EntryOutcome::Skipped;
      o.reason = "line_break";
      outcomes.push_back(o);
      continue;
    }
    // Recorded before the capacity check, but a term refused for lack of room is never indexed, so
    // its repeats are also reported as "library_full" and not as Repeated.
    bool repeated = !seen.insert(key).second;
    auto found = index.find(key);
    // The limit stops new terms only. A term already in a full library is still merged.
    if (found == index.end() && t.entries.size() >= kEntryLimit) {
      o.kind = EntryOutcome::Skipped;
      o.reason = "library_full";
      outcomes.push_back(o);
      continue;
    }
    // Length is counted in UTF-16 units, and exactly 50 passes. The note does not block anything;
    // the entry is imported as it is.
    if (utf16_count(key) > 50) notes.push_back(ImportNote{ImportNote::TermTooLong, key, "", 0});
    for (const auto& [l, v] : in.translations)
      if (utf16_count(v) > 50) notes.push_back(ImportNote{ImportNote::TranslationTooLong, key, l, 0});
    if (found == index.end()) {
      HotwordEntry e = in;
      e.term = key;
      // The size before push_back is the position the new entry will get. Indexing it lets a later
      // repeat in the same import merge into it.
      index.emplace(key, t.entries.size());
      t.entries.push_back(std::move(e));
      o.kind = EntryOutcome::Added;
      outcomes.push_back(o);
      continue;
    }
    // The reference stays valid because nothing is appended to t.entries on this path.
    HotwordEntry& e = t.entries[found->second];
    const HotwordEntry before = e;
    // Names each field once, so two new languages give a single "translations".
    auto fill = [&](const char* f) {
      if (std::find(o.filled.begin(), o.filled.end(), f) == o.filled.end()) o.filled.push_back(f);
    };
    auto conflict = [&](std::string field, std::string incoming_v, std::string local_v) {
      o.conflicts.push_back({std::move(field), std::move(incoming_v), std::move(local_v)});
    };
    for (const auto& [l, v] : in.translations) {
      auto have = std::find_if(e.translations.begin(), e.translations.end(),
                               [&, &l = l](const auto& p) { return p.first == l; });
      // A missing language is added only if the incoming value is not empty. One that exists with
      // other text is kept and reported, as "translations.en" for instance.
      if (have == e.translations.end()) {
        if (!v.empty()) {
          e.translations.emplace_back(l, v);
          fill("translations");
        }
      } else if (have->second != v) {
        conflict("translations." + l, v, have->second);
      }
    }
    auto append_new = [&](std::vector<std::string>& stored, const std::vector<std::string>& more,
                          const char* f) {
      if (more.empty()) return;
      // The set holds the stored values and takes in each new one, so repeats within the incoming
      // list are dropped as well. Comparison is exact, and list fields never conflict.
      std::unordered_set<std::string> have(stored.begin(), stored.end());
      for (const auto& a : more)
        if (have.insert(a).second) {
          stored.push_back(a);
          fill(f);
        }
    };
    append_new(e.aliases, in.aliases, "aliases");
    append_new(e.tags, in.tags, "tags");
    auto text_field = [&](std::optional<std::string>& local, const std::optional<std::string>& inc,
                          const char* name) {
      if (!inc) return;
      if (!local) {
        local = inc;
        fill(name);
      } else if (*local != *inc) {
        conflict(name, *inc, *local);
      }
    };
    text_field(e.category, in.category, "category");
    text_field(e.note, in.note, "note");
    text_field(e.context, in.context, "context");
    text_field(e.pronunciation, in.pronunciation, "pronunciation");
    // The larger frequency wins: stored 3 with incoming 5 becomes 5, while incoming 2 changes
    // nothing and is not a conflict.
    if (in.frequency > e.frequency) {
      e.frequency = in.frequency;
      fill("frequency");
    }
    // An import does not switch on a flag of an existing entry; it only reports the difference.
    // The reverse case, local true and incoming false, is ignored.
    if (in.no_translate && !e.no_translate) conflict("no_translate", "true", "false");
    if (in.case_sensitive && !e.case_sensitive) conflict("case_sensitive", "true", "false");
    // Taking over an origin id or extra changes the entry but is not listed in filled, so the
    // outcome can be Same although updated_at moves.
    if (in.origin_id) {
      if (!e.origin_id) {
        e.origin_id = in.origin_id;
      } else if (*e.origin_id != *in.origin_id) {
        conflict("origin_id", *in.origin_id, *e.origin_id);
      }
    }
    if (in.extra) {
      if (!e.extra) {
        e.extra = in.extra;
      } else if (*e.extra != *in.extra) {
        conflict("metadata", *in.extra, *e.extra);
      }
    }
    // Compared with the copy taken before merging, so re-importing identical data leaves the
    // timestamp alone.
    if (!(e == before)) e.updated_at = now;
    // The order sets the priority. A repeat is Repeated whatever else happened, and an entry with
    // both conflicts and fills is KeptLocal; filled and conflicts still carry the details in each
    // case.
    if (repeated)
      o.kind = EntryOutcome::Repeated;
    else if (!o.conflicts.empty())
      o.kind = EntryOutcome::KeptLocal;
    else if (!o.filled.empty())
      o.kind = EntryOutcome::Filled;
    else
      o.kind = EntryOutcome::Same;
    outcomes.push_back(o);
  }
  return outcomes;
}

}  // namespace varo::prefs
