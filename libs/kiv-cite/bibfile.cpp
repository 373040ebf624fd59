// Bibliography files given to the exporters: BibTeX and YAML libraries read
// into CSL items (keeping year texts as written), and the formatted result
// as Typst markup for the PDF exporter.
#include <yaml-cpp/yaml.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/text_util.h"

namespace kiv::cite {

namespace fs = std::filesystem;
using json = nlohmann::json;
using detail::trim_ws;

namespace {

// ---- BibTeX ----

struct BibEntry {
  // The parser lower-cases type but leaves key as spelled, so keys that differ only in case are
  // different entries.
  std::string type, key;
  std::vector<std::pair<std::string, std::string>> fields;  // lower-case name, value with braces kept
  // The first of several fields with the same name wins, and null means the field is absent. Pass
  // name in lower case, as the stored names are. The pointer goes into fields, so adding a field
  // can make it dangle.
  const std::string* get(const std::string& name) const {
    for (const auto& [k, v] : fields)
      if (k == name) return &v;
    return nullptr;
  }
};

// Characters that may form an entry type, a field name or a bare value. Braces, quotes, commas,
// '=' and '#' are left out because they end such a word. The cast matters: isalnum is undefined
// for the negative chars that UTF-8 bytes become where char is signed.
bool is_ident(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.' ||
         c == '+' || c == '/' || c == '\'';
}

// Recursive-descent reader over one string with a single cursor, i_. Each helper starts at the
// cursor and leaves it just behind what it consumed, so the order of calls is the grammar. It
// holds only a reference to the text, which must outlive the parser; the entries it returns own
// their strings.
class BibParser {
 public:
  explicit BibParser(const std::string& s) : s_(s) {}

  // Text between entries is ignored, since the scan jumps from '@' to '@'. An '@' that is not
  // followed by a word and an opening bracket, as in a mail address, is passed over without an
  // error. Once an entry has opened, anything unreadable throws.
  std::vector<BibEntry> parse() {
    std::vector<BibEntry> out;
    while (true) {
      std::size_t at = s_.find('@', i_);
      if (at == std::string::npos) break;
      i_ = at + 1;
      std::string type = ident();
      type = detail::ascii_lower(type);
      ws();
      if (i_ >= s_.size() || (s_[i_] != '{' && s_[i_] != '(')) continue;
      // An entry opened with '(' ends at ')', so the expected bracket is remembered for everything
      // up to the end of the entry.
      char close = s_[i_] == '{' ? '}' : ')';
      ++i_;
      if (type == "comment" || type == "preamble") {
        skip_balanced(close);
        continue;
      }
      if (type == "string") {
        ws();
        std::string name = detail::ascii_lower(ident());
        ws();
        expect('=');
        // Stored at once, so a definition is visible to later values only; a later definition of
        // the same name replaces it.
        strings_[name] = value();
        ws();
        if (i_ < s_.size() && s_[i_] == close) ++i_;
        continue;
      }
      BibEntry e;
      e.type = type;
      ws();
      // The key runs to a comma, the closing bracket or white space, and is not limited to
      // is_ident characters, so keys in other scripts work.
      std::size_t k0 = i_;
      while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != close &&
             !std::isspace(static_cast<unsigned char>(s_[i_])))
        ++i_;
      e.key = s_.substr(k0, i_ - k0);
      if (e.key.empty()) fail("条目没有引用键");
      while (true) {
        ws();
        if (i_ >= s_.size()) fail("条目「" + e.key + "」没有收尾");
        // Commas are skipped wherever they stand between fields, so a trailing comma, doubled
        // commas or a missing one are all accepted.
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (s_[i_] == close) {
          ++i_;
          break;
        }
        std::string name = detail::ascii_lower(ident());
        if (name.empty()) fail("条目「" + e.key + "」里有读不懂的字段");
        ws();
        expect('=');
        e.fields.emplace_back(name, value());
      }
      out.push_back(std::move(e));
    }
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    // The number reported is the cursor as a byte offset from 0, not a line or a character count.
    throw CiteFailure("BibTeX 读不出：" + what + "（第 " + std::to_string(i_) + " 字节）");
  }
  // Skips white space and '%' comments up to the line end. Values in braces or quotes are read
  // without it, so a '%' inside them stays text.
  void ws() {
    while (i_ < s_.size()) {
      if (std::isspace(static_cast<unsigned char>(s_[i_])))
        ++i_;
      else if (s_[i_] == '%') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else
        break;
    }
  }
  // Returns an empty string, without moving, when no identifier character is at the cursor; the
  // callers decide whether that is an error.
  std::string ident() {
    std::size_t b = i_;
    while (i_ < s_.size() && is_ident(s_[i_])) ++i_;
    return s_.substr(b, i_ - b);
  }
  void expect(char c) {
    if (i_ >= s_.size() || s_[i_] != c) fail(std::string("这里应是「") + c + "」");
    ++i_;
  }
  // Starts behind the opening bracket and stops behind the matching one. Only braces are counted,
  // so in a block closed by ')' a ')' within braces does not end it. Without a match the cursor
  // ends at the end of the text and parse() simply finishes.
  void skip_balanced(char close) {
    int depth = 0;
    for (; i_ < s_.size(); ++i_) {
      if (s_[i_] == '{')
        ++depth;
      else if (s_[i_] == '}' && depth > 0)
        --depth;
      else if (s_[i_] == close && depth == 0) {
        ++i_;
        return;
      }
    }
  }
  std::string braced() {
    // At "{": returns the text inside, inner braces kept.
    int depth = 1;
    // Steps over the opening brace, so b is the first byte of the content and depth already counts
    // that brace.
    std::size_t b = ++i_;
    for (; i_ < s_.size(); ++i_) {
      // A backslash takes the next character with it, so an escaped brace does not change the
      // depth.
      if (s_[i_] == '\\') {
        ++i_;
        continue;
      }
      if (s_[i_] == '{')
        ++depth;
      else if (s_[i_] == '}' && --depth == 0)
        break;
    }
    // The test is >= because a backslash as the last character moves the cursor one past the end.
    if (i_ >= s_.size()) fail("花括号没有配对");
    // The post-increment leaves the cursor behind the closing brace while the length is still
    // taken without it.
    return s_.substr(b, i_++ - b);
  }
  // Like braced(), but ends at a '"' outside braces, so {"} inside a quoted value is kept as text.
  std::string quoted() {
    int depth = 0;
    std::size_t b = ++i_;
    for (; i_ < s_.size(); ++i_) {
      if (s_[i_] == '\\') {
        ++i_;
        continue;
      }
      if (s_[i_] == '{')
        ++depth;
      else if (s_[i_] == '}')
        --depth;
      else if (s_[i_] == '"' && depth == 0)
        break;
    }
    if (i_ >= s_.size()) fail("引号没有配对");
    return s_.substr(b, i_++ - b);
  }
  // Reads pieces joined by '#' and returns them as one string. With @string{j = "Acta"}, the value
  // j # " B" gives "Acta B". A bare word is tried as a number, then as an @string name, then as a
  // month, and is otherwise kept as written; because of that order a file may redefine jan.
  std::string value() {
    std::string out;
    while (true) {
      ws();
      if (i_ >= s_.size()) fail("字段值没有写完");
      if (s_[i_] == '{')
        out += braced();
      else if (s_[i_] == '"')
        out += quoted();
      else {
        std::string id = ident();
        if (id.empty()) fail("字段值读不懂");
        bool digits = id.find_first_not_of("0123456789") == std::string::npos;
        if (digits)
          out += id;
        else if (auto it = strings_.find(detail::ascii_lower(id)); it != strings_.end()) {
          // @strings built from each other double at every line: the whole
          // file shares one budget, far beyond any real library's.
          if (it->second.size() > kMaxStringExpansion - expanded_)
            fail("@string 展开超过 " + std::to_string(kMaxStringExpansion >> 20) +
                 " MB（互相引用、层层翻倍）");
          // The check above keeps expanded_ at or below the limit, so the subtraction in it cannot
          // wrap. The count grows with each use of a definition, also inside other definitions,
          // and is not reset between entries.
          expanded_ += it->second.size();
          out += it->second;
        } else if (auto m = months(detail::ascii_lower(id)))
          out += *m;
        else
          out += id;
      }
      ws();
      if (i_ < s_.size() && s_[i_] == '#') {
        ++i_;
        continue;
      }
      return out;
    }
  }
  // Turns a lower-case month abbreviation into its number as text, "mar" into "3", which date_json
  // can later read as an integer.
  static std::optional<std::string> months(const std::string& id) {
    static const char* m[] = {"jan", "feb", "mar", "apr", "may", "jun",
                              "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int k = 0; k < 12; ++k)
      if (id == m[k]) return std::to_string(k + 1);
    return std::nullopt;
  }

  static constexpr std::size_t kMaxStringExpansion = 16u << 20;
  // A reference, so building the parser from a temporary string is only good for the same full
  // expression.
  const std::string& s_;
  std::size_t i_ = 0;
  std::map<std::string, std::string> strings_;
  std::size_t expanded_ = 0;
};

// LaTeX in field values: accents, escapes and grouping braces.
std::string delatex(const std::string& in) {
  // Keyed by the accent command without its backslash, then by the base letter. A pair missing
  // here falls through to the general command handling, which drops the command and keeps the
  // letter.
  static const std::map<std::string, std::map<char, const char*>> accents = {
      {"'",
       {{'a', "á"},
        {'e', "é"},
        {'i', "í"},
        {'o', "ó"},
        {'u', "ú"},
        {'y', "ý"},
        {'c', "ć"},
        {'n', "ń"},
        {'s', "ś"},
        {'z', "ź"},
        {'A', "Á"},
        {'E', "É"},
        {'I', "Í"},
        {'O', "Ó"},
        {'U', "Ú"}}},
      {"`", {{'a', "à"}, {'e', "è"}, {'i', "ì"}, {'o', "ò"}, {'u', "ù"}, {'A', "À"}, {'E', "È"}}},
      {"\"",
       {{'a', "ä"}, {'e', "ë"}, {'i', "ï"}, {'o', "ö"}, {'u', "ü"}, {'A', "Ä"}, {'O', "Ö"}, {'U', "Ü"}}},
      {"^", {{'a', "â"}, {'e', "ê"}, {'i', "î"}, {'o', "ô"}, {'u', "û"}}},
      {"~", {{'a', "ã"}, {'n', "ñ"}, {'o', "õ"}, {'N', "Ñ"}}},
      {"c", {{'c', "ç"}, {'C', "Ç"}, {'s', "ş"}}},
      {"v",
       {{'c', "č"}, {'s', "š"}, {'z', "ž"}, {'r', "ř"}, {'e', "ě"}, {'C', "Č"}, {'S', "Š"}, {'Z', "Ž"}}}};
  // Commands that stand for a letter themselves. They match only as the whole command name, so \o
  // gives ø but \omega does not.
  static const std::map<std::string, const char*> words = {{"ss", "ß"}, {"o", "ø"},  {"O", "Ø"},  {"ae", "æ"},
                                                           {"AE", "Æ"}, {"aa", "å"}, {"AA", "Å"}, {"l", "ł"},
                                                           {"L", "Ł"},  {"i", "ı"}};
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    // Only bare braces get here; the escaped ones are emitted by the backslash branch, which steps
    // over them.
    if (c == '{' || c == '}') continue;
    if (c == '~') {
      out += ' ';
      continue;
    }
    // Three hyphens are tested before two, otherwise "---" would become an en dash and a hyphen.
    // The loop's own ++i steps over the last hyphen, hence i += 2 for three characters.
    if (c == '-' && in.compare(i, 3, "---") == 0) {
      out += "—";
      i += 2;
      continue;
    }
    if (c == '-' && in.compare(i, 2, "--") == 0) {
      out += "–";
      i += 1;
      continue;
    }
    // A backslash at the very end has nothing to escape and is kept as a character.
    if (c != '\\' || i + 1 >= in.size()) {
      out += c;
      continue;
    }
    char n = in[i + 1];
    if (std::string("&%$#_{}").find(n) != std::string::npos) {
      out += n;
      ++i;
      continue;
    }
    // A command is either one non-letter, as in \', or the whole run of letters. j ends up at the
    // first character behind it.
    std::string cmd(1, n);
    std::size_t j = i + 2;
    if (std::isalpha(static_cast<unsigned char>(n))) {
      while (j < in.size() && std::isalpha(static_cast<unsigned char>(in[j]))) cmd += in[j++];
    }
    auto acc = accents.find(cmd);
    if (acc != accents.end()) {
      // Spaces and opening braces may stand between the accent and its letter. For \'{e} the
      // cursor k skips '{' and finds 'e', é is written, and the main loop later drops the '}'.
      std::size_t k = j;
      while (k < in.size() && (in[k] == ' ' || in[k] == '{')) ++k;
      if (k < in.size())
        if (auto m = acc->second.find(in[k]); m != acc->second.end()) {
          out += m->second;
          i = k;
          continue;
        }
    }
    if (auto w = words.find(cmd); w != words.end()) {
      out += w->second;
      // j is already behind the command, and the loop adds one, so j - 1 makes the next round
      // start at j.
      i = j - 1;
      continue;
    }
    // Other commands (\textit, \emph ...) leave their argument.
    i = j - 1;
    while (i + 1 < in.size() && in[i + 1] == ' ') ++i;
  }
  // Second pass: line breaks and tabs become spaces and runs of spaces shrink to one, so a value
  // wrapped over several lines reads as one.
  std::string collapsed;
  for (char c : out) {
    if ((c == '\n' || c == '\t' || c == '\r')) c = ' ';
    if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
    collapsed += c;
  }
  return trim_ws(collapsed);
}

// Splits at " and " outside braces.
std::vector<std::string> split_names(const std::string& v) {
  // Holds at least one element, even for empty input, because the rest after the last separator is
  // always added; callers must filter empty names. "A and {B and C}" gives "A" and "{B and C}".
  std::vector<std::string> out;
  int depth = 0;
  std::size_t b = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '{')
      ++depth;
    else if (v[i] == '}')
      --depth;
    else if (depth == 0 && i + 5 <= v.size() && std::isspace(static_cast<unsigned char>(v[i])) &&
             detail::ascii_lower(v.substr(i + 1, 3)) == "and" &&
             std::isspace(static_cast<unsigned char>(v[i + 4]))) {
      out.push_back(trim_ws(v.substr(b, i - b)));
      // The separator is five bytes, white space included on both sides. i moves by four because
      // the loop adds the fifth.
      b = i + 5;
      i += 4;
    }
  }
  out.push_back(trim_ws(v.substr(b)));
  return out;
}

// Splits at sep outside braces and trims each part. Empty parts are kept, so "a,,b" has three; a
// caller for which the number of parts matters must drop them itself.
std::vector<std::string> split_top(const std::string& v, char sep) {
  std::vector<std::string> out;
  int depth = 0;
  std::size_t b = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '{')
      ++depth;
    else if (v[i] == '}')
      --depth;
    else if (depth == 0 && v[i] == sep) {
      out.push_back(trim_ws(v.substr(b, i - b)));
      b = i + 1;
    }
  }
  out.push_back(trim_ws(v.substr(b)));
  return out;
}

// Turns one name into a CSL name object. A name wholly in braces, or a CJK name with neither comma
// nor space, becomes a single literal. Otherwise the commas decide: "Family, Given", "Family,
// Suffix, Given", or no comma and the given names first.
json bib_name(const std::string& raw) {
  std::string t = trim_ws(raw);
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') return json{{"literal", delatex(t)}};
  if (has_cjk(t) && t.find(',') == std::string::npos) {
    std::string d = delatex(t);
    if (d.find(' ') == std::string::npos) return json{{"literal", d}};
  }
  // Splitting happens before delatex, because delatex removes the braces that protect commas and
  // spaces inside a group.
  auto parts = split_top(t, ',');
  json n = json::object();
  std::string family, given, suffix;
  if (parts.size() >= 2) {
    family = parts[0];
    if (parts.size() == 3) {
      suffix = parts[1];
      given = parts[2];
    } else {
      given = parts[1];
    }
  } else {
    auto words = split_top(t, ' ');
    words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
    if (words.size() == 1) return json{{"family", delatex(words[0])}};
    // The family name starts at the first lower-case word, or else at the last word. "Vincent van
    // Gogh" gives index 1, so given is "Vincent" and family "van Gogh"; with no lower-case word
    // only the last one is the family name.
    std::size_t first_lower = words.size() - 1;
    for (std::size_t k = 0; k + 1 < words.size(); ++k)
      if (std::islower(static_cast<unsigned char>(words[k][0]))) {
        first_lower = k;
        break;
      }
    for (std::size_t k = 0; k < first_lower; ++k) given += (given.empty() ? "" : " ") + words[k];
    for (std::size_t k = first_lower; k < words.size(); ++k) family += (family.empty() ? "" : " ") + words[k];
  }
  // A lower-case prefix of the family name is its particle.
  auto fw = split_top(family, ' ');
  std::string particle;
  // Stops while one word is left, so a family name written wholly in lower case still keeps its
  // last word. "van Gogh" becomes the particle "van" and the family "Gogh".
  while (fw.size() > 1 && !fw[0].empty() && std::islower(static_cast<unsigned char>(fw[0][0]))) {
    particle += (particle.empty() ? "" : " ") + fw[0];
    fw.erase(fw.begin());
  }
  family.clear();
  for (const auto& w : fw) family += (family.empty() ? "" : " ") + w;
  n["family"] = delatex(family);
  if (!trim_ws(given).empty()) n["given"] = delatex(given);
  if (!particle.empty()) n["non-dropping-particle"] = delatex(particle);
  if (!suffix.empty()) n["suffix"] = delatex(suffix);
  return n;
}

// Maps a lower-case BibTeX type to a CSL type; an unlisted one becomes "document". An article
// whose entrysubtype is newspaper is moved to the newspaper type, which also changes how
// bib_to_csl reads its number field.
std::string csl_type(const std::string& bib, const BibEntry& e) {
  static const std::map<std::string, std::string> m = {{"article", "article-journal"},
                                                       {"book", "book"},
                                                       {"mvbook", "book"},
                                                       {"inbook", "chapter"},
                                                       {"incollection", "chapter"},
                                                       {"inproceedings", "paper-conference"},
                                                       {"conference", "paper-conference"},
                                                       {"proceedings", "book"},
                                                       {"collection", "book"},
                                                       {"phdthesis", "thesis"},
                                                       {"mastersthesis", "thesis"},
                                                       {"thesis", "thesis"},
                                                       {"techreport", "report"},
                                                       {"report", "report"},
                                                       {"manual", "book"},
                                                       {"online", "webpage"},
                                                       {"www", "webpage"},
                                                       {"electronic", "webpage"},
                                                       {"patent", "patent"},
                                                       {"standard", "standard"},
                                                       {"dataset", "dataset"},
                                                       {"software", "software"},
                                                       {"unpublished", "manuscript"},
                                                       {"periodical", "periodical"},
                                                       {"misc", "document"},
                                                       {"booklet", "pamphlet"},
                                                       {"newspaper", "article-newspaper"}};
  auto it = m.find(bib);
  std::string t = it == m.end() ? "document" : it->second;
  if (t == "article-journal")
    if (const auto* es = e.get("entrysubtype"); es && detail::ascii_lower(*es) == "newspaper")
      t = "article-newspaper";
  return t;
}

// Takes a copy to lower-case it. A code counts when it is the whole tag or is followed by '-' or
// '_', so "zh-CN" matches but a longer word that merely starts with "cn" does not. Words starting
// with "chinese" match as well.
bool chinese_tag(std::string v) {
  v = detail::ascii_lower(trim_ws(v));
  for (const char* code : {"zh", "zho", "chi", "cn"}) {
    std::string c = code;
    if (v == c ||
        (v.size() > c.size() && v.compare(0, c.size(), c) == 0 && (v[c.size()] == '-' || v[c.size()] == '_')))
      return true;
  }
  return v.rfind("chinese", 0) == 0;
}

// Builds CSL date-parts, a list of dates that are each a list of numbers: 2020 and "5" give
// [[2020, 5]]. month and day may be null, and a day without a month is ignored.
json date_json(const std::string& year, const std::string* month, const std::string* day) {
  json parts = json::array();
  // stoi throws invalid_argument or out_of_range, both logic_errors. If the year fails, its text
  // is kept as a literal; if only the month or day fails, the parts read so far stand.
  try {
    parts.push_back(std::stoi(year));
    if (month) parts.push_back(std::stoi(*month));
    if (month && day) parts.push_back(std::stoi(*day));
  } catch (const std::logic_error&) {
    // Not a number, or out of range.
    if (parts.empty()) return json{{"literal", year}};
  }
  return json{{"date-parts", json::array({parts})}};
}

// Reads a leading year, year-month or year-month-day. The pattern is not anchored at the end, so
// "2019-05-03T10:00" gives 2019, 5, 3 and a range gives its start. Text without four leading
// digits is passed on as raw.
json iso_date(const std::string& d) {
  std::string t = trim_ws(d);
  std::smatch m;
  static const std::regex re(R"(^(\d{4})(?:-(\d{1,2}))?(?:-(\d{1,2}))?)");
  if (std::regex_search(t, m, re)) {
    json parts = json::array({std::stoi(m[1])});
    if (m[2].matched) parts.push_back(std::stoi(m[2]));
    if (m[3].matched) parts.push_back(std::stoi(m[3]));
    return json{{"date-parts", json::array({parts})}};
  }
  return json{{"raw", t}};
}

// Builds the CSL item for one entry. The type is set first because the choice of container,
// publisher, issue and number depends on it. raw holds the year texts as written, by citation key,
// and may override the year field.
json bib_to_csl(const BibEntry& e, const RawYearMap& raw) {
  json it = json::object();
  it["id"] = e.key;
  it["type"] = csl_type(e.type, e);
  auto text = [&](const char* name) -> std::optional<std::string> {
    if (const auto* v = e.get(name)) return delatex(*v);
    return std::nullopt;
  };
  // Writes the first name in the list whose value is not empty after delatex, so the order of the
  // names is their priority. With no usable value the CSL field stays absent, which the contains()
  // checks below rely on.
  auto put = [&](const char* csl, std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (auto v = text(n); v && !v->empty()) {
        it[csl] = *v;
        return;
      }
  };
  for (const char* role : {"author", "editor", "translator"})
    if (const auto* v = e.get(role)) {
      json names = json::array();
      for (const auto& n : split_names(*v))
        if (!n.empty()) names.push_back(bib_name(n));
      if (!names.empty()) it[role] = names;
    }
  put("title", {"title"});
  // A part of a book prefers the book's title and the other types prefer the journal's, which
  // matters when an entry has both fields.
  if (it["type"] == "chapter" || it["type"] == "paper-conference")
    put("container-title", {"booktitle", "journaltitle", "journal"});
  else
    put("container-title", {"journaltitle", "journal", "booktitle"});
  bool org_publisher = it["type"] == "thesis" || it["type"] == "report";
  put("publisher",
      org_publisher ? std::initializer_list<const char*>{"publisher", "school", "institution", "organization"}
                    : std::initializer_list<const char*>{"publisher", "organization"});
  put("publisher-place", {"location", "address"});
  put("volume", {"volume"});
  // In an article the BibTeX number is the issue; in other types it is a number of its own, and
  // the issue comes only from a field of that name.
  put("issue", {it["type"] == "article-journal" ? "number" : "issue"});
  if (it["type"] != "article-journal") put("number", {"number"});
  put("page", {"pages"});
  // delatex has just made an en dash of "--", so pages written as 10--20 are brought back to the
  // plain "10-20" here.
  if (it.contains("page")) it["page"] = detail::replace_all(it["page"].get<std::string>(), "–", "-");
  put("edition", {"edition"});
  put("collection-title", {"series"});
  put("genre", {"type"});
  put("DOI", {"doi"});
  put("URL", {"url"});
  put("ISBN", {"isbn"});
  put("ISSN", {"issn"});
  put("note", {"note"});
  put("abstract", {"abstract"});
  // The first of the two fields that is not blank decides. Any Chinese tag is reduced to "zh";
  // other values stay as written.
  for (const char* lang : {"language", "langid"})
    if (auto v = text(lang); v && !trim_ws(*v).empty()) {
      it["language"] = chinese_tag(*v) ? "zh" : *v;
      break;
    }
  if (it["type"] == "article-journal")
    if (auto eid = text("eid"); eid && !eid->empty() && !it.contains("number")) it["number"] = *eid;
  // A date field wins over year, and month is read only along with year.
  if (const auto* d = e.get("date"))
    it["issued"] = iso_date(delatex(*d));
  else if (const auto* y = e.get("year")) {
    std::string year = delatex(*y);
    // When a written year text is on record and a year can be found in it, that year replaces the
    // field's number. The map may hold a text taken over from a cross-referenced entry.
    if (auto r = raw.find(e.key); r != raw.end())
      if (auto four = bib_year_from_text(r->second)) year = *four;
    auto month = text("month");
    it["issued"] = date_json(year, month ? &*month : nullptr, nullptr);
  }
  if (const auto* d = e.get("urldate")) it["accessed"] = iso_date(delatex(*d));
  if (it.contains("DOI")) it["DOI"] = doi_normalize(it["DOI"].get<std::string>());
  // A person with a particle and no given name is printed as one name.
  for (const char* role : {"author", "editor", "translator"})
    if (it.contains(role))
      for (auto& n : it[role])
        if (!n.contains("given") && n.contains("non-dropping-particle")) {
          // bib_name splits "van Gogh" into particle and family; with no given name the two are
          // joined again and the particle is removed, so that it is not there twice.
          n["family"] = trim_ws(n["non-dropping-particle"].get<std::string>()) + " " +
                        trim_ws(n["family"].get<std::string>());
          n.erase("non-dropping-particle");
        }
  return it;
}

// ---- YAML ----

std::string yaml_text(const YAML::Node& n) {
  // A value may be a plain scalar or a mapping that carries its text under value. A list or any
  // other mapping gives an empty string.
  if (n.IsMap() && n["value"]) return n["value"].as<std::string>();
  return n.IsScalar() ? n.as<std::string>() : std::string();
}

// A person given as one string is parsed by bib_name like a BibTeX name. A mapping has its parts
// named already, so they are copied as they are, without LaTeX handling.
json yaml_person(const YAML::Node& n) {
  if (n.IsScalar()) return bib_name(n.as<std::string>());
  json p = json::object();
  if (n["name"]) p["family"] = n["name"].as<std::string>();
  if (n["given-name"]) p["given"] = n["given-name"].as<std::string>();
  if (n["prefix"]) p["non-dropping-particle"] = n["prefix"].as<std::string>();
  if (n["suffix"]) p["suffix"] = n["suffix"].as<std::string>();
  if (!p.contains("given") && p.contains("non-dropping-particle")) {
    p["family"] = trim_ws(p["non-dropping-particle"].get<std::string>()) + " " +
                  trim_ws(p["family"].get<std::string>());
    p.erase("non-dropping-particle");
  }
  return p;
}

// Accepts a single person as well as a list and returns an array in both cases.
json yaml_people(const YAML::Node& n) {
  json out = json::array();
  if (n.IsSequence())
    for (const auto& p : n) out.push_back(yaml_person(p));
  else
    out.push_back(yaml_person(n));
  return out;
}

// Copies one YAML entry into a CSL item. It runs for the entry and then for its parent, and most
// fields are written only when still absent, so the entry's own values win and the parent fills
// gaps. As a parent, title becomes the container title and author is not taken over. The item must
// already have its type, which the organization rule reads.
void yaml_fill(json& it, const YAML::Node& e, bool as_parent) {
  auto put = [&](const char* csl, const char* key) {
    if (e[key] && !it.contains(csl)) it[csl] = yaml_text(e[key]);
  };
  if (as_parent) {
    if (e["title"] && !it.contains("container-title")) it["container-title"] = yaml_text(e["title"]);
  } else {
    put("title", "title");
    if (e["author"]) it["author"] = yaml_people(e["author"]);
  }
  if (e["editor"] && !it.contains("editor")) it["editor"] = yaml_people(e["editor"]);
  if (e["affiliated"] && e["affiliated"].IsSequence())
    for (const auto& a : e["affiliated"])
      if (a["role"] && a["role"].as<std::string>() == "translator" && a["names"])
        it["translator"] = yaml_people(a["names"]);
  if (e["date"] && !it.contains("issued")) it["issued"] = iso_date(e["date"].as<std::string>());
  if (e["publisher"] && !it.contains("publisher")) {
    // The publisher may be a name or a mapping with name and location. A location found here is
    // set before the general one below, which then no longer applies.
    const auto& p = e["publisher"];
    if (p.IsMap()) {
      if (p["name"]) it["publisher"] = yaml_text(p["name"]);
      if (p["location"]) it["publisher-place"] = yaml_text(p["location"]);
    } else {
      it["publisher"] = yaml_text(p);
    }
  }
  put("publisher-place", "location");
  put("volume", "volume");
  put("issue", "issue");
  put("edition", "edition");
  put("page", "page-range");
  put("language", "language");
  put("note", "note");
  put("abstract", "abstract");
  put("genre", "genre");
  // An organization stands in for the publisher only for reports and theses, and only after the
  // real publisher had its chance.
  if (e["organization"] && !it.contains("publisher") && (it["type"] == "report" || it["type"] == "thesis"))
    it["publisher"] = yaml_text(e["organization"]);
  if (e["url"] && !it.contains("URL")) {
    // A URL given as a mapping may carry the date of access, which becomes accessed.
    const auto& u = e["url"];
    if (u.IsMap()) {
      if (u["value"]) it["URL"] = u["value"].as<std::string>();
      if (u["date"]) it["accessed"] = iso_date(u["date"].as<std::string>());
    } else {
      it["URL"] = u.as<std::string>();
    }
  }
  if (e["serial-number"]) {
    // A mapping names the kind of each identifier. A bare value is taken as a DOI, and only if
    // none is set yet.
    const auto& s = e["serial-number"];
    if (s.IsMap())
      for (const auto& kv : s) {
        std::string k = detail::ascii_lower(kv.first.as<std::string>());
        std::string v = kv.second.as<std::string>();
        if (k == "doi")
          it["DOI"] = doi_normalize(v);
        else if (k == "isbn")
          it["ISBN"] = v;
        else if (k == "issn")
          it["ISSN"] = v;
        else if (k == "serial" && !it.contains("number"))
          it["number"] = v;
      }
    else if (!it.contains("DOI"))
      it["DOI"] = doi_normalize(s.as<std::string>());
  }
}

// Both arguments are expected in lower case. An article is classified by what it appeared in: with
// no parent it counts as a journal article, and with a parent not listed here it stays a plain
// article.
std::string yaml_csl_type(const std::string& t, const std::string& parent) {
  if (t == "article") {
    if (parent == "newspaper") return "article-newspaper";
    if (parent == "proceedings" || parent == "conference") return "paper-conference";
    if (parent == "periodical" || parent.empty()) return "article-journal";
    return "article";
  }
  if (t == "chapter" || (t == "anthos")) return "chapter";
  static const std::map<std::string, std::string> m = {{"book", "book"},
                                                       {"report", "report"},
                                                       {"thesis", "thesis"},
                                                       {"web", "webpage"},
                                                       {"patent", "patent"},
                                                       {"legislation", "legislation"},
                                                       {"manuscript", "manuscript"},
                                                       {"post", "post"},
                                                       {"blog", "post-weblog"},
                                                       {"video", "motion_picture"},
                                                       {"audio", "song"},
                                                       {"artwork", "graphic"},
                                                       {"case", "legal_case"},
                                                       {"newspaper", "article-newspaper"},
                                                       {"periodical", "periodical"},
                                                       {"proceedings", "book"},
                                                       {"anthology", "book"},
                                                       {"reference", "book"},
                                                       {"repository", "software"},
                                                       {"conference", "paper-conference"}};
  auto it = m.find(t);
  return it == m.end() ? "document" : it->second;
}

std::string slurp(const fs::path& p) {
  // Binary mode keeps the bytes as they are, so line ends are not translated and offsets in parser
  // messages fit the file.
  std::ifstream in(p, std::ios::binary);
  if (!in) throw CiteFailure("读取参考文献文件失败：" + p.string(), "cannot open the file");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Gives the parsed entries without conversion: LaTeX and inner braces are still in the values,
// cross-references are not resolved, and repeated keys all appear in file order.
std::vector<BibtexRawEntry> bibtex_entries(const std::string& text) {
  std::vector<BibtexRawEntry> out;
  for (auto& e : BibParser(text).parse())
    out.push_back({std::move(e.type), std::move(e.key), std::move(e.fields)});
  return out;
}

// Collects only year texts in which bib_year_from_text finds a year, by citation key. For a
// repeated key the last such text remains. Unlike bibtex_read, nothing is inherited through
// crossref.
RawYearMap bibtex_raw_years(const std::string& text) {
  RawYearMap out;
  for (const auto& e : BibParser(text).parse())
    if (const auto* y = e.get("year")) {
      std::string written = trim_ws(*y);
      if (bib_year_from_text(written)) out[e.key] = written;
    }
  return out;
}

// Works in three passes whose order matters: the entries' own year texts, then inheritance through
// crossref, then conversion to CSL, which needs the completed fields and years.
CiteLibrary bibtex_read(const std::string& input) {
  std::string text = input;
  while (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  auto entries = BibParser(text).parse();
  CiteLibrary lib;
  lib.from_entries = true;
  for (const auto& e : entries)
    if (const auto* y = e.get("year")) {
      std::string written = trim_ws(*y);
      if (bib_year_from_text(written)) lib.raw_years[e.key] = written;
    }
  // Cross-references: a child takes the fields it lacks (and a written
  // year) from the entry it names.
  std::map<std::string, const BibEntry*> by_key;
  // The pointers go into entries, which must not change from here on. Inherited fields are
  // therefore added to the copy, resolved, and a child takes only what its parent itself has
  // written, not what the parent inherits.
  for (const auto& e : entries) by_key[e.key] = &e;
  std::vector<BibEntry> resolved = entries;
  for (auto& e : resolved)
    if (const auto* xr = e.get("crossref"))
      if (auto p = by_key.find(trim_ws(*xr)); p != by_key.end()) {
        // The crossref text was read before this loop because the additions below may reallocate
        // e.fields and leave xr dangling.
        for (const auto& [k, v] : p->second->fields) {
          // The title of the named entry is the book title of the child, never its own title. A
          // booktitle the child already has is kept.
          std::string name = k == "title" ? "booktitle" : k;
          if (!e.get(name) && k != "crossref") e.fields.emplace_back(name, v);
        }
        if (!lib.raw_years.count(e.key))
          if (auto r = lib.raw_years.find(p->second->key); r != lib.raw_years.end())
            lib.raw_years[e.key] = r->second;
      }
  // Maps a key to its position in lib.items. A repeated key overwrites the earlier item in place,
  // so the keys a, b, a give two items, the second a followed by b.
  std::map<std::string, std::size_t> index;
  for (const auto& e : resolved) {
    CslItem item{e.key, bib_to_csl(e, lib.raw_years).dump()};
    if (auto it = index.find(e.key); it != index.end())
      lib.items[it->second] = item;
    else {
      index[e.key] = lib.items.size();
      lib.items.push_back(std::move(item));
    }
  }
  return lib;
}

// Expects a mapping from citation key to entry. Errors of the YAML library, at loading or when a
// node has an unexpected form, are all turned into CiteFailure with the library's text as the
// cause.
CiteLibrary yaml_bib_read(const std::string& text) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw CiteFailure("YAML 读不出（参考文献要用 YAML 文献库格式：一个从引用键到条目的映射）", e.what());
  }
  if (!root.IsMap())
    throw CiteFailure("YAML 读不出（参考文献要用 YAML 文献库格式：一个从引用键到条目的映射）",
                      "the top level is not a mapping");
  CiteLibrary lib;
  lib.from_entries = true;
  try {
    for (const auto& kv : root) {
      std::string key = kv.first.as<std::string>();
      const YAML::Node& e = kv.second;
      if (!e.IsMap())
        throw CiteFailure("YAML 读不出（参考文献要用 YAML 文献库格式：一个从引用键到条目的映射）",
                          "entry " + key + " is not a mapping");
      json it = json::object();
      it["id"] = key;
      // An entry without a type gets "misc", which yaml_csl_type does not list and so turns into
      // "document".
      std::string type = e["type"] ? detail::ascii_lower(e["type"].as<std::string>()) : "misc";
      YAML::Node parent;
      // Of several parents only the first is used, and a parent's own parent is not followed.
      if (e["parent"]) parent = e["parent"].IsSequence() ? e["parent"][0] : e["parent"];
      std::string ptype =
          parent && parent["type"] ? detail::ascii_lower(parent["type"].as<std::string>()) : "";
      it["type"] = yaml_csl_type(type, ptype);
      // The entry must be filled before its parent, because the first value written stays for the
      // guarded fields.
      yaml_fill(it, e, false);
      if (parent) yaml_fill(it, parent, true);
      lib.items.push_back(CslItem{key, it.dump()});
    }
  } catch (const YAML::Exception& e) {
    throw CiteFailure("YAML 读不出（参考文献要用 YAML 文献库格式：一个从引用键到条目的映射）", e.what());
  }
  return lib;
}

// Returns the extension in lower case, without the dot, and the caller picks the parser by it.
// "refs.BIB" gives "bib"; a file named just ".bib" has no extension here and is refused.
std::string bib_path_check(const fs::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos || dot == 0 ? "" : detail::ascii_lower(name.substr(dot + 1));
  if (ext == "bib" || ext == "yml" || ext == "yaml") return ext;
  throw CiteFailure("--bib 只认 .bib（BibTeX）或 .yml/.yaml（YAML 文献库格式），实际：" + path.string());
}

Bibliography kiv_cite_bibliography(const fs::path& bib_file, const BibStyleConfig& config,
                                   const std::vector<std::string>& cited_keys, bool all_entries) {
  // Checked before the file is opened, so a wrong extension is reported even when the file does
  // not exist.
  std::string ext = bib_path_check(bib_file);
  std::string text = slurp(bib_file);
  CiteLibrary lib;
  try {
    lib = ext == "bib" ? bibtex_read(text) : yaml_bib_read(text);
  } catch (const CiteFailure& e) {
    // The parsers know only the text, so the path is added here and their message and cause move
    // into the new cause. slurp is outside the try because its message names the file already.
    throw CiteFailure("参考文献文件「" + bib_file.string() + "」",
                      std::string(e.what()) + (e.cause().empty() ? "" : "：" + e.cause()));
  }
  FormatOptions opts;
  opts.locale = config.locale;
  if (!config.skip_western_ids) opts.western = western_ids(lib);
  opts.print_article_urls = true;
  opts.parallel = config.parallel;
  CiteOutput out = bibliography_format(lib, config.style, cited_keys, all_entries, opts);
  Bibliography b;
  b.entries = std::move(out.bibliography);
  b.citations = std::move(out.citations);
  b.english = config.english;
  b.heading = config.english ? "References" : "参考文献";
  return b;
}

// ---- Typst ----

std::string typst_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (std::string_view("#$*<>@[]_`~").find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '^') {
      // The caret is written through a call to text. A '(' right behind it would be read as
      // further arguments, so a zero-width space goes between; at the end of the text it is added
      // too, since the caller may append anything.
      out += "#text(\"^\")";
      if (i + 1 == text.size() || text[i + 1] == '(') out += "\xE2\x80\x8B";
    } else {
      out += c;
    }
  }
  return out;
}

// Returns the literal with its quotes. Only quotes, backslashes and line feeds need escaping, as
// markup characters have no meaning inside a string.
std::string typst_str_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Produces a Typst code expression without the leading '#', which the callers add. A bold run "A"
// and a plain run " b" give strong("A") + " b". No runs give an empty string literal, so the
// callers' parentheses still hold text.
std::string cite_runs_to_typst(const std::vector<CiteRun>& runs) {
  if (runs.empty()) return "\"\"";
  std::string out;
  for (const auto& r : runs) {
    std::string x = typst_str_literal(r.text);
    if (r.superscript) x = "super(" + x + ")";
    if (r.italic) x = "emph(" + x + ")";
    if (r.bold) x = "strong(" + x + ")";
    // The link is applied last and so wraps all the styling of the run.
    if (r.link) x = "link(" + typst_str_literal(*r.link) + ", " + x + ")";
    out += (out.empty() ? "" : " + ") + x;
  }
  return out;
}

// Anchors count from 1, so position 0 is orav-ref-1. The name must stay the same as in the links
// built by typst_bibliography. The empty metadata element is there only to give the label
// something to attach to.
std::string typst_ref_anchor(std::size_t position) {
  return "#metadata(none) <orav-ref-" + std::to_string(position + 1) + ">";
}

TypstBibliography typst_bibliography(const Bibliography& b, const std::vector<std::string>& cited) {
  TypstBibliography t;
  t.cited = cited;
  std::map<std::string, std::size_t> pos;
  // Entry positions by id, so that a citation can link to the anchor of its entry.
  for (std::size_t i = 0; i < b.entries.size(); ++i) pos[b.entries[i].id] = i;
  for (const auto& [key, runs] : b.citations) {
    std::string x = cite_runs_to_typst(runs);
    auto p = pos.find(key);
    // A key without an entry is shown unlinked, because Typst stops with an error on a link to a
    // label that does not exist.
    t.citations[key] = p != pos.end() ? "#link(<orav-ref-" + std::to_string(p->second + 1) + ">, " + x + ")"
                                      : "#(" + x + ")";
  }
  // The block opened by #[ limits the set rules to the bibliography; the last bracket added to m
  // closes it.
  std::string m = "\n#pagebreak(weak: true)\n#[\n#set par(first-line-indent: 0pt)\n";
  if (b.english) m += "#set text(lang: \"en\")\n";
  m += "#heading(numbering: none)[" + typst_escape_text(b.heading) + "]\n";
  // One labelled entry is enough to choose the two-column grid. Entries without a label then get
  // an empty first cell, since a missing cell would shift all the following ones.
  bool labelled =
      std::any_of(b.entries.begin(), b.entries.end(), [](const CiteEntry& e) { return e.label.has_value(); });
  if (labelled) {
    m += "#grid(columns: (auto, 1fr), column-gutter: 0.6em, row-gutter: 0.75em,\n";
    for (std::size_t i = 0; i < b.entries.size(); ++i)
      m += "  [" + typst_ref_anchor(i) + "#(" + typst_str_literal(b.entries[i].label.value_or("")) +
           ")], [#(" + cite_runs_to_typst(b.entries[i].runs) + ")],\n";
    m += ")\n";
  } else {
    for (std::size_t i = 0; i < b.entries.size(); ++i)
      m += "#par(hanging-indent: 2em)[" + typst_ref_anchor(i) + "#(" + cite_runs_to_typst(b.entries[i].runs) +
           ")]\n";
  }
  m += "]\n";
  t.markup = std::move(m);
  return t;
}

// ---- PDF pre-pass ----

namespace {

// "## Title {-}" without its suffix, as the heading rule reads it; none
// when the line is no such heading.
std::optional<std::string> heading_without_suffix(std::string_view body) {
  // For "## Notes {-}" end is 11, the three characters from 9 are the suffix, and the result is
  // "## Notes". body must come without its line end.
  std::size_t end = body.find_last_not_of(" \t");
  if (end == std::string_view::npos || end < 2 || body.substr(end - 2, 3) != "{-}") return std::nullopt;
  std::string_view p = body.substr(0, end - 2);
  std::size_t i = 0;
  while (i < p.size() && i < 3 && p[i] == ' ') ++i;
  std::size_t h = i;
  while (h < p.size() && p[h] == '#') ++h;
  // A heading needs one to six '#' and white space behind them, after at most three spaces.
  // "##{-}" fails because nothing is left behind the hashes once the suffix is cut.
  if (h == i || h - i > 6 || h >= p.size() || !std::isspace(static_cast<unsigned char>(p[h])))
    return std::nullopt;
  // Trailing white space goes, but the character right behind the hashes stays, so a heading with
  // no title remains a heading.
  std::size_t keep = p.size();
  while (keep > h + 1 && std::isspace(static_cast<unsigned char>(p[keep - 1]))) --keep;
  return std::string(p.substr(0, keep));
}

}  // namespace

// The pre-pass is a line scan (no pattern runs over a whole line), so a very
// long line costs time in proportion, never stack.
std::string pdf_markdown_prepass(const std::string& text, std::string (*html_tables)(const std::string&)) {
  // Lines outside code fences gather in pending so that html_tables sees whole stretches of text
  // and can match tables over several lines; fenced lines go straight to out.
  std::string out, pending;
  out.reserve(text.size() + 64);
  char fence = 0;
  std::size_t fence_len = 0;
  // A null html_tables passes the text through unchanged. Must run before anything is written
  // directly to out, or the order of lines would change.
  auto flush = [&] {
    if (pending.empty()) return;
    out += html_tables ? html_tables(pending) : pending;
    pending.clear();
  };
  for (std::size_t b = 0; b < text.size();) {
    std::size_t nl = text.find('\n', b);
    std::size_t e = nl == std::string::npos ? text.size() : nl + 1;
    std::string line = text.substr(b, e - b);
    b = e;
    // The line end is set aside and put back on rewritten lines, so files with CRLF keep it and a
    // last line without one gets none.
    std::string ending, body = line;
    if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0) {
      ending = "\r\n";
      body.resize(body.size() - 2);
    } else if (!body.empty() && body.back() == '\n') {
      ending = "\n";
      body.pop_back();
    }
    std::size_t lead = body.find_first_not_of(" \t");
    std::string_view rest =
        lead == std::string::npos ? std::string_view() : std::string_view(body).substr(lead);
    char fc = 0;
    std::size_t run = 0;
    // A fence is a run of at least three backticks or tildes after at most three blanks. fc stays
    // 0 for any other line.
    if ((lead == std::string::npos ? body.size() : lead) <= 3 && !rest.empty() &&
        (rest[0] == '`' || rest[0] == '~')) {
      run = rest.find_first_not_of(rest[0]);
      if (run == std::string_view::npos) run = rest.size();
      if (run >= 3) fc = rest[0];
    }
    // Inside a fence each line is copied as it is, the closing one included, so a heading or a toc
    // marker shown as code is not rewritten. Closing takes the same character in a run at least as
    // long as the opening one; an unclosed fence lasts to the end.
    if (fence) {
      out += line;
      if (fc == fence && run >= fence_len) fence = 0;
      continue;
    }
    if (fc) {
      flush();
      out += line;
      fence = fc;
      fence_len = run;
      continue;
    }
    // Measured in columns, with a tab moving to the next multiple of four: two spaces and a tab
    // give 4. From four columns on, a toc marker is indented code and stays as written.
    std::size_t indent = 0;
    for (char c : body) {
      if (c == ' ')
        ++indent;
      else if (c == '\t')
        indent = (indent / 4 + 1) * 4;
      else
        break;
    }
    std::string low = detail::ascii_lower(trim_ws(body));
    if (indent <= 3 && (low == "[[toc]]" || low == "[[_toc_]]")) line = "<!-- toc -->" + ending;
    if (!rest.empty() && rest[0] == '#')
      if (auto h = heading_without_suffix(body)) line = *h + " {.notoc}" + ending;
    // Rewritten and untouched lines alike wait here until the next fence or the end of the text.
    pending += line;
  }
  flush();
  return out;
}

}  // namespace kiv::cite
