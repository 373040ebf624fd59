/*
 * Turns BibTeX libraries and RIS or PubMed exports into one Markdown listing. Each reader reduces
 * its source to entries with a type, a key and named fields, then hands them to
 * bib_entries_to_markdown, which builds document nodes and renders them. The BibTeX path cleans
 * the values of a parsed library; the other path first cuts the text into records of tag and value
 * pairs, then maps tags to the same field names. Those names matter, since bib_field_items chooses
 * the layout by them: author, editor, doi and url have forms of their own.
 */
#include "core/convert/bib_listing.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "core/convert/doc_nodes.h"
#include "core/convert/document_dispatch.h"
#include "core/convert/read_text.h"
#include "core/items/text_util.h"
#include "core/library/text.h"
#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/error.h"
#include "libs/platform/files.h"

namespace varo {

using kiv::md::DocNode;
using kiv::md::DocNodes;

// Gathers repeated names into one field, so fields keep the order in which their names first
// appeared and values the order in which they came. The name is compared exactly; callers pass it
// in lower case.
void bib_fields_add(BibFields& fields, std::string_view name, std::string value) {
  for (auto& f : fields) {
    if (f.name != name) continue;
    // One record can give its DOI under two tags, for example AID and LID in PubMed data. An
    // identical value is dropped here so that it is not listed twice; other fields keep repeats.
    if (name == "doi") {
      for (const auto& v : f.values)
        if (v == value) return;
    }
    f.values.push_back(std::move(value));
    return;
  }
  fields.push_back({std::string(name), {std::move(value)}});
}

// Moves the collected text to the list and leaves the buffer ready for the next value. Empty text
// adds nothing, so calling it twice in a row does no harm.
void bib_pending_flush(std::string& pending, std::vector<std::string>& values) {
  if (pending.empty()) return;
  values.push_back(std::move(pending));
  // A moved-from string has an unspecified value, so it is cleared before it is used again.
  pending.clear();
}

// The full-width colon is a text node of its own, outside the bold name; callers append the value
// after it.
DocNodes bib_field_label(std::string_view name) {
  DocNode strong(kiv::md::Strong{});
  strong.children.push_back(kiv::md::text_node(std::string(name)));
  DocNodes out;
  out.push_back(std::move(strong));
  out.push_back(kiv::md::text_node("："));
  return out;
}

// The optional block, such as the nested list of people, follows the paragraph as a second child
// of the same item.
DocNode bib_list_item(DocNodes inlines, std::optional<DocNode> block) {
  DocNode item(kiv::md::ListItem{2});
  item.children.push_back(kiv::md::paragraph(std::move(inlines)));
  if (block) item.children.push_back(std::move(*block));
  return item;
}

namespace {

DocNode tight_bullets(DocNodes items) {
  DocNode list(kiv::md::List{std::nullopt, false, true});
  list.children = std::move(items);
  return list;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A scheme of 2 to 32 characters before the first colon: a letter, then
// letters, digits, "+", "-" or ".".
bool has_url_scheme(std::string_view v) {
  const auto colon = v.find(':');
  if (colon == std::string_view::npos || colon < 2 || colon > 32 || !is_ascii_alpha(v[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = v[i];
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// White space, angle brackets and control characters keep an address from
// being written as an automatic link.
bool autolink_safe(std::string_view v) {
  std::size_t i = 0;
  while (i < v.size()) {
    const char32_t c = items::utf8_next(v, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '<' || c == '>' || items::is_unicode_space(c))
      return false;
  }
  return true;
}

// Address and visible text are separate: a DOI link shows the bare DOI while pointing at the
// resolver.
DocNode bib_listing_link_node(std::string url, std::string text, std::uint8_t style) {
  DocNode link(kiv::md::Link{std::move(url), "", "", style});
  link.children.push_back(kiv::md::text_node(std::move(text)));
  return link;
}

}  // namespace

// Builds one bullet per field, except that doi and url give one bullet per value, since each value
// is a link. People go into a nested list, and the values of other fields are joined with "; ".
// Values that are only white space are dropped, and a field left with none gives no bullet.
DocNodes bib_field_items(const BibFields& fields) {
  DocNodes items;
  for (const auto& f : fields) {
    std::vector<std::string> values;
    for (const auto& v : f.values) {
      auto t = items::trim_ws(v);
      if (!t.empty()) values.emplace_back(t);
    }
    if (values.empty()) continue;
    if (f.name == "author" || f.name == "editor") {
      DocNodes people;
      for (auto& v : values) people.push_back(bib_list_item({kiv::md::text_node(std::move(v))}));
      items.push_back(bib_list_item(bib_field_label(f.name), tight_bullets(std::move(people))));
    } else if (f.name == "doi") {
      for (auto& v : values) {
        // A DOI already written as a web address is used as it is; a bare one gets the resolver
        // address in front. The target must be built before v is moved into the link text.
        std::string target = v.starts_with("http") ? v : std::string(kDoiResolverBase) + v;
        DocNodes inl = bib_field_label(f.name);
        inl.push_back(bib_listing_link_node(std::move(target), std::move(v), kiv::md::kInline));
        items.push_back(bib_list_item(std::move(inl)));
      }
    } else if (f.name == "url") {
      for (auto& v : values) {
        DocNodes inl = bib_field_label(f.name);
        if (has_url_scheme(v)) {
          const std::uint8_t style = autolink_safe(v) ? kiv::md::kUrlAutolink : kiv::md::kInline;
          inl.push_back(bib_listing_link_node(v, v, style));
        } else {
          inl.push_back(kiv::md::text_node(std::move(v)));
        }
        items.push_back(bib_list_item(std::move(inl)));
      }
    } else {
      std::string joined;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) joined += "; ";
        joined += values[i];
      }
      DocNodes inl = bib_field_label(f.name);
      inl.push_back(kiv::md::text_node(std::move(joined)));
      items.push_back(bib_list_item(std::move(inl)));
    }
  }
  return items;
}

std::string bib_entries_to_markdown(std::vector<BibEntry> entries) {
  DocNodes nodes;
  DocNode quote(kiv::md::BlockQuote{});
  // The count covers every entry, including those whose fields are all empty and which show only a
  // heading.
  quote.children.push_back(paragraph_text_node(fmt::format("共 {} 条文献。", entries.size())));
  nodes.push_back(std::move(quote));
  for (auto& e : entries) {
    nodes.push_back(kiv::md::heading(2, {kiv::md::text_node(fmt::format("[{}] {}", e.type, e.key))}));
    DocNodes items = bib_field_items(e.fields);
    if (!items.empty()) nodes.push_back(tight_bullets(std::move(items)));
  }
  return doc_nodes_render(std::move(nodes));
}

// ---- BibTeX libraries ----

std::string bib_value_text(std::string_view raw) {
  std::string out;
  bool math = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // The backslash and the character after it are copied as a pair, so "\$" does not switch math
    // on and "\{" keeps its brace.
    if (c == '\\' && i + 1 < raw.size()) {
      out += c;
      out += raw[++i];
    } else if (c == '$') {
      // The dollar sign toggles the state and is itself kept, so the formula still reads as one in
      // the output.
      math = !math;
      out += c;
    } else if ((c == '{' || c == '}') && !math) {
      continue;
    } else if ((c == '\n' || c == '\r') && !math) {
      // A line break, with the indentation of the next line, reads as one
      // space; none where a blank is already there.
      while (i + 1 < raw.size() &&
             (raw[i + 1] == ' ' || raw[i + 1] == '\t' || raw[i + 1] == '\n' || raw[i + 1] == '\r'))
        ++i;
      if (!out.empty() && (out.back() == ' ' || out.back() == '\t')) continue;
      out += ' ';
    } else {
      out += c;
    }
  }
  return std::string(items::trim_ws(out));
}

namespace {

// Maps old aliases to one name, "conference" to "inproceedings" and "www" to "online", whatever
// the case. A type outside the list becomes "unknown".
std::string bib_type_name(std::string_view written) {
  static const char* const known[] = {
      "article",       "book",          "booklet",        "inbook",    "incollection", "inproceedings",
      "manual",        "mastersthesis", "phdthesis",      "misc",      "proceedings",  "techreport",
      "unpublished",   "mvbook",        "bookinbook",     "suppbook",  "periodical",   "suppperiodical",
      "collection",    "mvcollection",  "suppcollection", "reference", "mvreference",  "inreference",
      "mvproceedings", "report",        "patent",         "thesis",    "online",       "software",
      "dataset",       "set",           "xdata"};
  const std::string t = items::ascii_lower(written);
  if (t == "conference") return "inproceedings";
  if (t == "electronic" || t == "www") return "online";
  for (const char* k : known)
    if (t == k) return k;
  return "unknown";
}

// Splits at " and " in lower case with a space on both sides. The text must have passed through
// bib_value_text, which turns a line break after "and" into that space. Empty input gives one
// empty name, which bib_field_items later drops.
std::vector<std::string> split_people(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const auto hit = text.find(" and ", pos);
    out.emplace_back(items::trim_ws(text.substr(pos, hit == std::string_view::npos ? hit : hit - pos)));
    if (hit == std::string_view::npos) break;
    pos = hit + 5;
  }
  return out;
}

}  // namespace

// Lists the entries of a library, or shows the source itself as a code block if it does not parse
// or repeats a key, so that nothing in the file is lost. A library that parses but holds no entry
// is an error.
std::string bibtex_to_markdown(const std::filesystem::path& path) {
  // No byte-order mark is removed: the BibTeX reader skips what precedes "@".
  const std::string text = library::utf8_lossy(document_bytes(path, "读取 .bib 失败"));
  std::vector<kiv::cite::BibtexRawEntry> raw;
  bool parsed = true;
  // Only the citation library's own failure is handled here; any other exception passes on to the
  // caller.
  try {
    raw = kiv::cite::bibtex_entries(text);
    std::set<std::string> keys;
    for (const auto& e : raw)
      if (!keys.insert(e.key).second) parsed = false;  // a key used twice is no valid library
  } catch (const kiv::cite::CiteFailure&) {
    parsed = false;
  }
  // This check must come before the one for no entries: a failed parse also leaves the list empty,
  // and would otherwise be reported as an empty file.
  if (!parsed) return doc_nodes_render({code_block_node("bibtex", items::trim_ws_end(text))});
  if (raw.empty()) throw document_error(".bib 文件无任何 entry");
  std::vector<BibEntry> entries;
  entries.reserve(raw.size());
  for (auto& r : raw) {
    BibEntry e;
    e.type = bib_type_name(r.type);
    e.key = r.key;
    // Field names in byte order; a name written twice keeps its last value.
    std::map<std::string, std::string> fields;
    for (auto& [name, value] : r.fields) fields[items::ascii_lower(name)] = bib_value_text(value);
    for (auto& [name, value] : fields) {
      // Only these two fields are split into several values; the rest keep their whole text as
      // one.
      if (name == "author" || name == "editor")
        e.fields.push_back({name, split_people(value)});
      else
        e.fields.push_back({name, {value}});
    }
    entries.push_back(std::move(e));
  }
  return bib_entries_to_markdown(std::move(entries));
}

// ---- RIS and PubMed exports ----

namespace {

using Record = std::vector<std::pair<std::string, std::string>>;

bool upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A tag line starts in the first column: RIS "XY  - value", MEDLINE
// "TAG - value" with the tag padded to four columns.
std::optional<std::pair<std::string, std::string>> tag_line(std::string_view line, CitationFlavour fl) {
  if (fl == CitationFlavour::Ris) {
    if (line.size() < 5 || !upper_or_digit(line[0]) || !upper_or_digit(line[1]) || line.substr(2, 3) != "  -")
      return std::nullopt;
    return std::pair{std::string(line.substr(0, 2)), std::string(items::trim_ws(line.substr(5)))};
  }
  // The hyphen stands in the fifth column, after the padded tag: "TI  - Title" gives "TI", and
  // "PMID- 123" gives "PMID".
  if (line.size() < 5 || line[4] != '-') return std::nullopt;
  std::string_view tag = line.substr(0, 4);
  while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
  if (tag.empty()) return std::nullopt;
  for (char c : tag)
    if (!upper_or_digit(c)) return std::nullopt;
  return std::pair{std::string(tag), std::string(items::trim_ws(line.substr(5)))};
}

// Cuts the text into records. In RIS a TY line starts a record and ER ends it, and blank lines
// mean nothing; in PubMed data a blank line ends the record. A line without a tag continues the
// value before it, and is ignored if no record is open.
std::vector<Record> read_records(std::string_view text, CitationFlavour fl) {
  std::vector<Record> records;
  Record cur;
  // Does nothing if no tag has been collected, so several blank lines, or an ER followed by a TY,
  // give no empty records.
  auto close = [&] {
    if (!cur.empty()) records.push_back(std::move(cur));
    cur.clear();
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto trimmed = items::trim_ws(line);
    if (trimmed.empty()) {
      if (fl == CitationFlavour::Nbib) close();
    } else if (auto tv = tag_line(line, fl)) {
      if (fl == CitationFlavour::Ris && tv->first == "TY") {
        close();
        cur.push_back(std::move(*tv));
      } else if (fl == CitationFlavour::Ris && tv->first == "ER") {
        close();
      } else {
        cur.push_back(std::move(*tv));
      }
    } else if (!cur.empty()) {
      // A wrapped value is rejoined with a single space in place of the line break and
      // indentation.
      cur.back().second += ' ';
      cur.back().second += trimmed;
    }
    if (nl == text.size()) break;
  }
  // The last record may end with the file, without an ER line or a blank line.
  close();
  return records;
}

// The pointer refers into the record and is valid only while the record is unchanged. Null means
// the tag is absent, which differs from a tag with an empty value.
const std::string* first_value(const Record& r, std::string_view tag) {
  for (const auto& [t, v] : r)
    if (t == tag) return &v;
  return nullptr;
}

// Ten or thirteen digits (the last of ten may be "X"), hyphens and spaces
// aside; an ISSN has eight.
bool isbn_shaped(std::string_view value) {
  std::size_t digits = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c >= '0' && c <= '9')
      ++digits;
    else if ((c == 'X' || c == 'x') && digits == 9)
      ++digits;
    else if (c != '-' && c != ' ')
      return false;
  }
  return digits == 10 || digits == 13;
}

// A missing or empty type gives "misc". A code outside the table is shown in lower case, so "GEN"
// becomes "gen". The comparison with the table is case-sensitive.
std::string ris_type(const Record& r) {
  const std::string* ty = first_value(r, "TY");
  if (!ty || ty->empty()) return "misc";
  static const std::pair<const char*, const char*> table[] = {
      {"JOUR", "article"},         {"EJOUR", "article"},      {"MGZN", "article"},
      {"NEWS", "article"},         {"BOOK", "book"},          {"EBOOK", "book"},
      {"CHAP", "incollection"},    {"ECHAP", "incollection"}, {"CONF", "inproceedings"},
      {"CPAPER", "inproceedings"}, {"THES", "phdthesis"},     {"RPRT", "techreport"}};
  for (const auto& [code, name] : table)
    if (*ty == code) return name;
  return items::ascii_lower(*ty);
}

// The key is the record's ID, else its DOI, else its position in the file. Several tags can map to
// one name, AU and A1 both to author, and bib_fields_add then collects their values in one field.
BibEntry ris_entry(const Record& r, std::size_t number) {
  BibEntry e;
  e.type = ris_type(r);
  if (const auto* id = first_value(r, "ID"))
    e.key = *id;
  else if (const auto* doi = first_value(r, "DO"))
    e.key = *doi;
  else
    e.key = fmt::format("条目 {}", number);
  // Both page tags are looked up before the loop, since they form a single field and may stand in
  // either order: SP 100 with EP 110 gives "100–110".
  const std::string* sp = first_value(r, "SP");
  const std::string* ep = first_value(r, "EP");
  static const std::pair<const char*, const char*> names[] = {
      {"TI", "title"},     {"T1", "title"},   {"AU", "author"},   {"A1", "author"},   {"A2", "editor"},
      {"ED", "editor"},    {"T2", "journal"}, {"JO", "journal"},  {"JF", "journal"},  {"JA", "journal"},
      {"PY", "year"},      {"Y1", "year"},    {"DA", "year"},     {"VL", "volume"},   {"IS", "number"},
      {"DO", "doi"},       {"UR", "url"},     {"AB", "abstract"}, {"N2", "abstract"}, {"SN", "issn"},
      {"PB", "publisher"}, {"KW", "keywords"}};
  for (const auto& [tag, value] : r) {
    if (tag == "TY" || tag == "ID") continue;
    if (tag == "EP") {
      // The last page is written alone only if there is no first page; otherwise the SP branch has
      // already included it.
      if (!sp) bib_fields_add(e.fields, "pages", value);
      continue;
    }
    if (tag == "SP") {
      bib_fields_add(e.fields, "pages", ep && !ep->empty() ? fmt::format("{}–{}", value, *ep) : value);
      continue;
    }
    std::string name;
    for (const auto& [t, n] : names)
      if (tag == t) name = n;
    // RIS has one tag for both standard numbers: a book's or a chapter's
    // is its ISBN, and so is any number of ten or thirteen digits.
    if (tag == "SN" && (e.type == "book" || e.type == "incollection" || isbn_shaped(value))) name = "isbn";
    // A tag without a mapping is kept under its own name in lower case, so no data of the record
    // is dropped.
    bib_fields_add(e.fields, name.empty() ? items::ascii_lower(tag) : name, value);
  }
  return e;
}

// Works like ris_entry for PubMed tags, with the type taken from the first PT line: "Journal
// Article" or no PT at all gives "article", another value its lower-case form. The PMID serves as
// the key and also stays in the list as a field.
BibEntry nbib_entry(const Record& r, std::size_t number) {
  BibEntry e;
  const std::string* pt = first_value(r, "PT");
  e.type = !pt || *pt == "Journal Article" ? "article" : items::ascii_lower(*pt);
  const std::string* pmid = first_value(r, "PMID");
  e.key = pmid ? fmt::format("PMID {}", *pmid) : fmt::format("条目 {}", number);
  // FAU and AU name the same people, in full and in short form. The short form is used only if the
  // record has no FAU at all, or each author would appear twice.
  const bool has_fau = first_value(r, "FAU") != nullptr;
  static const std::pair<const char*, const char*> names[] = {
      {"FAU", "author"}, {"TI", "title"}, {"JT", "journal"},  {"DP", "year"}, {"VI", "volume"},
      {"IP", "number"},  {"PG", "pages"}, {"AB", "abstract"}, {"IS", "issn"}, {"OT", "keywords"}};
  for (const auto& [tag, value] : r) {
    if (tag == "PT") continue;
    if (tag == "AU") {
      if (!has_fau) bib_fields_add(e.fields, "author", value);
      continue;
    }
    if (tag == "AID" || tag == "LID") {
      std::string_view v = value;
      // The kind of identifier stands at the end of the value: "10.1000/x [doi]" becomes the doi
      // field "10.1000/x". Other kinds keep their suffix and go under "aid" or "lid".
      if (v.ends_with("[doi]")) {
        v.remove_suffix(5);
        bib_fields_add(e.fields, "doi", std::string(items::trim_ws(v)));
      } else {
        bib_fields_add(e.fields, items::ascii_lower(tag), value);
      }
      continue;
    }
    std::string name;
    for (const auto& [t, n] : names)
      if (tag == t) name = n;
    // RIS has one tag for both standard numbers: a book's or a chapter's
    // is its ISBN, and so is any number of ten or thirteen digits.
    if (tag == "SN" && (e.type == "book" || e.type == "incollection" || isbn_shaped(value))) name = "isbn";
    bib_fields_add(e.fields, name.empty() ? items::ascii_lower(tag) : name, value);
  }
  return e;
}

}  // namespace

// Reads the export, and reports an error if no record is found. Records are numbered from 1, and
// the number shows only in the key of an entry that has no identifier to use.
std::string citation_to_markdown(const std::filesystem::path& path, CitationFlavour flavour) {
  const char* display = flavour == CitationFlavour::Ris ? "RIS" : "PubMed（nbib）";
  const std::string text = document_text(path, fmt::format("读取 {} 文件失败", display));
  const auto records = read_records(text, flavour);
  if (records.empty()) throw document_error(fmt::format("没有读到 {} 文献条目", display));
  std::vector<BibEntry> entries;
  entries.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    entries.push_back(flavour == CitationFlavour::Ris ? ris_entry(records[i], i + 1)
                                                      : nbib_entry(records[i], i + 1));
  return bib_entries_to_markdown(std::move(entries));
}

}  // namespace varo
