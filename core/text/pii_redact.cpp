#include "core/text/pii_redact.h"

#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "core/error/error.h"
#include "libs/textkit/utf8.h"

namespace varo::redact {

namespace {

bool ascii_word(unsigned char c) { return std::isalnum(c) || c == '_'; }
bool ascii_alnum(unsigned char c) { return std::isalnum(c) != 0; }

int priority(const std::string& rule) {
  if (rule == "id-card") return 6;
  if (rule == "bank-card") return 5;
  if (rule == "phone") return 4;
  if (rule == "email") return 3;
  if (rule == "url") return 2;
  return 1;
}

// Which built-in kind a run of digits (and maybe an X) is, or none.
std::optional<int> classify(const std::string& digits, bool x_suffix, const std::set<int>& rules) {
  if (rules.count(kIdCard)) {
    if (x_suffix && digits.size() == 17 && id_card_valid(digits + "X")) return kIdCard;
    if (!x_suffix && digits.size() == 18 && id_card_valid(digits)) return kIdCard;
  }
  if (rules.count(kPhone) && digits.size() == 11 && digits[0] == '1' && digits[1] >= '3' && digits[1] <= '9')
    return kPhone;
  if (rules.count(kBankCard) && digits.size() >= 16 && digits.size() <= 19 && luhn_valid(digits))
    return kBankCard;
  return std::nullopt;
}

std::string digits_of(std::string_view s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

void all_matches(const RE2& re, std::string_view text, const std::string& rule, std::vector<Finding>& out) {
  re2::StringPiece input(text.data(), text.size()), m;
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t s = static_cast<size_t>(m.data() - text.data());
    size_t e = s + m.size();
    if (e > s) out.push_back({rule, std::string(m.data(), m.size()), s, e});
    pos = e > s ? e : e + 1;
  }
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string trim_left(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  return std::string(s.substr(b));
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

// Bold marks and parenthesised notes of either width go.
std::string clean_cell(std::string_view cell) {
  static const RE2 stars(R"(\*+)"), wide(R"(（[^）]*）)"), narrow(R"(\([^)]*\))");
  std::string s(cell);
  RE2::GlobalReplace(&s, stars, "");
  RE2::GlobalReplace(&s, wide, "");
  RE2::GlobalReplace(&s, narrow, "");
  return trim(s);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// ---- YAML onto records ----

std::string describe(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Map:
      return "map";
    case YAML::NodeType::Scalar:
      return "string \"" + n.Scalar() + "\"";
    default:
      return "unit value";
  }
}

[[noreturn]] void invalid_type(const YAML::Node& n, const std::string& expected) {
  std::string where;
  if (n.Mark().line >= 0)
    where =
        " at line " + std::to_string(n.Mark().line + 1) + " column " + std::to_string(n.Mark().column + 1);
  throw Error("invalid type: " + describe(n) + ", expected " + expected + where);
}

// An empty value (nothing after the colon) reads as an empty record or list.
bool empty_value(const YAML::Node& n) { return !n.IsDefined() || n.IsNull(); }

// Keys of one mapping, refusing repeats; absent keys are missing.
std::map<std::string, YAML::Node> record_fields(const YAML::Node& n, const std::string& what) {
  std::map<std::string, YAML::Node> fields;
  if (empty_value(n)) return fields;
  if (!n.IsMap()) invalid_type(n, what);
  for (auto it = n.begin(); it != n.end(); ++it) {
    std::string key = it->first.Scalar();
    if (!fields.emplace(key, it->second).second) throw Error("duplicate field `" + key + "`");
  }
  return fields;
}

std::string text_field(const std::map<std::string, YAML::Node>& f, const std::string& key, bool required) {
  auto it = f.find(key);
  if (it == f.end()) {
    if (required) throw Error("missing field `" + key + "`");
    return "";
  }
  const YAML::Node& n = it->second;
  if (n.IsMap() || n.IsSequence()) invalid_type(n, "a string");
  return n.Scalar();
}

std::vector<YAML::Node> list_field(const std::map<std::string, YAML::Node>& f, const std::string& key) {
  std::vector<YAML::Node> out;
  auto it = f.find(key);
  if (it == f.end() || empty_value(it->second)) return out;
  if (!it->second.IsSequence()) invalid_type(it->second, "a sequence");
  for (const auto& x : it->second) out.push_back(x);
  return out;
}

YAML::Node one_document(std::string_view text) {
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    throw Error(e.what());
  }
  if (docs.empty()) throw Error("EOF while parsing a value");
  if (docs.size() > 1)
    throw Error("deserializing from YAML containing more than one document is not supported");
  return docs[0];
}

void finish_table(std::vector<std::pair<std::string, std::string>>& pairs, RedactTable& table) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
    return a.first < b.first;
  });
  std::map<std::string, std::string> seen;
  for (auto& [name, code] : pairs) {
    auto it = seen.find(name);
    if (it == seen.end()) {
      seen.emplace(name, code);
      table.entries.emplace_back(name, code);
    } else if (it->second != code) {
      throw Error("映射表冲突：`" + name + "` 同时映射到不同代号（`" + it->second + "` 与 `" + code +
                  "`）；请统一");
    }
  }
}

RedactTable parse_markdown(std::string_view text) {
  RedactTable table;
  std::vector<std::pair<std::string, std::string>> pairs;
  bool keep_section = false;
  for (const auto& raw : split_lines(text)) {
    std::string line = trim(raw);
    if (starts_with(line, "#")) {
      keep_section = line.find("公众人物") != std::string::npos || line.find("保留真名") != std::string::npos;
      continue;
    }
    if (keep_section && (starts_with(line, "-") || starts_with(line, "*"))) {
      size_t b = line.find_first_not_of("-* ");
      std::string item = clean_cell(b == std::string::npos ? "" : line.substr(b));
      if (!item.empty()) table.keep.insert(item);
      continue;
    }
    if (!starts_with(line, "|") || std::count(line.begin(), line.end(), '|') < 3) continue;
    size_t b = line.find_first_not_of('|'), e = line.find_last_not_of('|');
    if (b == std::string::npos) continue;
    std::string inner = line.substr(b, e - b + 1);
    std::vector<std::string> cells;
    size_t pos = 0;
    for (;;) {
      size_t bar = inner.find('|', pos);
      cells.push_back(inner.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
      if (bar == std::string::npos) break;
      pos = bar + 1;
    }
    std::string first = trim(cells[0]);
    if (first.empty() || first == "真实信息" || first.find_first_not_of(" -:") == std::string::npos) continue;
    if (cells.size() < 2) continue;
    std::string code = clean_cell(cells[1]);
    if (code.empty()) continue;
    size_t p = 0;
    for (;;) {
      size_t slash = first.find('/', p);
      std::string name =
          clean_cell(first.substr(p, slash == std::string::npos ? std::string::npos : slash - p));
      if (!name.empty() && name != code) pairs.emplace_back(name, code);
      if (slash == std::string::npos) break;
      p = slash + 1;
    }
  }
  finish_table(pairs, table);
  return table;
}

RedactTable parse_yaml(std::string_view text) {
  RedactTable table;
  std::vector<std::pair<std::string, std::string>> pairs;
  struct Entry {
    std::string real, replace;
    std::vector<std::string> aliases;
  };
  std::vector<Entry> entries;
  std::vector<std::string> keep;
  try {
    auto doc = record_fields(one_document(text), "struct YamlMap");
    for (const auto& e : list_field(doc, "entries")) {
      auto f = record_fields(e, "struct YamlEntry");
      Entry x;
      x.real = text_field(f, "real", true);
      x.replace = text_field(f, "replace", true);
      for (const auto& a : list_field(f, "aliases")) {
        if (a.IsMap() || a.IsSequence()) invalid_type(a, "a string");
        x.aliases.push_back(a.Scalar());
      }
      entries.push_back(std::move(x));
    }
    for (const auto& k : list_field(doc, "keep")) {
      if (k.IsMap() || k.IsSequence()) invalid_type(k, "a string");
      keep.push_back(k.Scalar());
    }
  } catch (const Error& e) {
    throw Error(std::string("映射表 YAML 解析失败（检查 entries/keep 字段）: ") + e.what());
  }
  for (const auto& e : entries) {
    std::string code = trim(e.replace);
    if (code.empty()) throw Error("映射条目 `" + e.real + "` 缺少 replace（脱敏代号）");
    std::string real = trim(e.real);
    if (!real.empty() && real != code) pairs.emplace_back(real, code);
    for (const auto& a : e.aliases) {
      std::string t = trim(a);
      if (!t.empty() && t != code) pairs.emplace_back(t, code);
    }
  }
  for (const auto& k : keep)
    if (std::string t = trim(k); !t.empty()) table.keep.insert(t);
  finish_table(pairs, table);
  return table;
}

}  // namespace

const char* rule_label(int rule) {
  static const char* labels[] = {"phone", "id-card", "email", "bank-card", "url"};
  return rule >= 0 && rule < 5 ? labels[rule] : "";
}

bool id_card_valid(std::string_view c) {
  if (c.size() != 18) return false;
  static const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  static const char checks[] = "10X98765432";
  int sum = 0;
  for (size_t i = 0; i < 17; ++i) {
    if (c[i] < '0' || c[i] > '9') return false;
    sum += (c[i] - '0') * weights[i];
  }
  char last = static_cast<char>(std::toupper(static_cast<unsigned char>(c[17])));
  return checks[sum % 11] == last;
}

bool luhn_valid(std::string_view d) {
  if (d.size() < 2) return false;
  int sum = 0;
  bool twice = false;
  for (size_t i = d.size(); i-- > 0;) {
    if (d[i] < '0' || d[i] > '9') return false;
    int v = d[i] - '0';
    if (twice) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
    sum += v;
    twice = !twice;
  }
  return sum % 10 == 0;
}

namespace {

// Full-width forms (U+FF01 to U+FF5E) read as their ASCII letters, digits and
// separators, and the ideographic space as a space, so a number typed with a
// Chinese input method is found like one typed in ASCII. `at[i]` is the byte
// of `text` where folded byte i came from (and its size at the end).
struct Folded {
  std::string text;
  std::vector<size_t> at;
};

Folded fold_wide(std::string_view text) {
  Folded f;
  f.text.reserve(text.size());
  f.at.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    const textkit::Utf8Char c = textkit::utf8_char_at(text, i);
    if (c.len == 3 && c.cp >= 0xFF01 && c.cp <= 0xFF5E) {
      f.text += static_cast<char>(c.cp - 0xFF01 + 0x21);
      f.at.push_back(i);
      i += 3;
      continue;
    }
    if (c.len == 3 && c.cp == 0x3000) {
      f.text += ' ';
      f.at.push_back(i);
      i += 3;
      continue;
    }
    f.text += text[i];
    f.at.push_back(i);
    ++i;
  }
  f.at.push_back(text.size());
  return f;
}

std::vector<Finding> detect_ascii(std::string_view text, const std::set<int>& rules);
std::vector<Finding> without_overlaps(std::vector<Finding> found);

}  // namespace

std::vector<Finding> detect(std::string_view text, const std::set<int>& rules,
                            const std::vector<CustomRule>& custom) {
  std::vector<Finding> found;
  if (!rules.empty()) {
    Folded f = fold_wide(text);
    for (auto& x : detect_ascii(f.text, rules)) {
      x.start = f.at[x.start];
      x.end = f.at[x.end];
      x.text = std::string(text.substr(x.start, x.end - x.start));
      found.push_back(std::move(x));
    }
  }
  // The user's own patterns see the text as written.
  for (const auto& c : custom)
    if (c.pattern && c.pattern->ok()) all_matches(*c.pattern, text, c.name, found);
  return without_overlaps(std::move(found));
}

namespace {

std::vector<Finding> detect_ascii(std::string_view text, const std::set<int>& rules) {
  static const RE2 digits_re(R"([0-9](?:[ -]?[0-9])*)");
  static const RE2 email_re(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})");
  static const RE2 url_re(R"(https?://[^\s)>\]]+)");
  std::vector<Finding> found;
  if (rules.count(kPhone) || rules.count(kIdCard) || rules.count(kBankCard)) {
    std::vector<Finding> runs;
    all_matches(digits_re, text, "", runs);
    for (const auto& r : runs) {
      size_t after = r.end;
      bool x = after < text.size() && (text[after] == 'x' || text[after] == 'X') &&
               (after + 1 >= text.size() || !ascii_alnum(static_cast<unsigned char>(text[after + 1])));
      std::string d = digits_of(r.text);
      if (auto k = classify(d, x, rules)) {
        size_t end = r.end + (*k == kIdCard && x ? 1 : 0);
        found.push_back({rule_label(*k), std::string(text.substr(r.start, end - r.start)), r.start, end});
        continue;
      }
      // The run as a whole is nothing: look for the longest stretch of its
      // groups that is something, so "+86 139-8765-4321" still yields the
      // mobile number and two numbers joined by a hyphen yield both.
      std::vector<std::pair<size_t, size_t>> groups;
      for (size_t i = 0; i < r.text.size();) {
        size_t j = i;
        while (j < r.text.size() && r.text[j] >= '0' && r.text[j] <= '9') ++j;
        if (j > i) groups.emplace_back(i, j);
        i = j + 1;
      }
      if (groups.size() < 2) continue;
      for (size_t g = 0; g < groups.size();) {
        size_t taken = 0;
        for (size_t h = groups.size(); h-- > g;) {
          if (g == 0 && h == groups.size() - 1) continue;  // the whole run, already refused
          size_t b = groups[g].first, e = groups[h].second;
          if (auto k = classify(digits_of(r.text.substr(b, e - b)), false, rules)) {
            found.push_back({rule_label(*k), r.text.substr(b, e - b), r.start + b, r.start + e});
            taken = h - g + 1;
            break;
          }
        }
        g += taken ? taken : 1;
      }
    }
  }
  if (rules.count(kEmail)) all_matches(email_re, text, "email", found);
  if (rules.count(kUrl)) all_matches(url_re, text, "url", found);
  return found;
}

std::vector<Finding> without_overlaps(std::vector<Finding> found) {
  std::vector<size_t> order(found.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto &x = found[a], &y = found[b];
    if (x.end - x.start != y.end - y.start) return x.end - x.start > y.end - y.start;
    if (priority(x.rule) != priority(y.rule)) return priority(x.rule) > priority(y.rule);
    return x.start < y.start;
  });
  std::vector<Finding> kept;
  for (size_t i : order) {
    const auto& f = found[i];
    bool crosses = std::any_of(kept.begin(), kept.end(),
                               [&](const Finding& k) { return k.start < f.end && f.start < k.end; });
    if (!crosses) kept.push_back(f);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Finding& a, const Finding& b) { return a.start < b.start; });
  return kept;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> term_find(std::string_view text, std::string_view term) {
  std::vector<std::pair<size_t, size_t>> out;
  if (term.empty()) return out;
  bool ascii =
      std::all_of(term.begin(), term.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool whole = ascii && ascii_word(static_cast<unsigned char>(term.front())) &&
               ascii_word(static_cast<unsigned char>(term.back()));
  RE2::Options opts;
  opts.set_case_sensitive(false);
  opts.set_log_errors(false);
  RE2 re(RE2::QuoteMeta(re2::StringPiece(term.data(), term.size())), opts);
  if (!re.ok()) {
    for (size_t pos = text.find(term); pos != std::string_view::npos;
         pos = text.find(term, pos + term.size()))
      out.emplace_back(pos, pos + term.size());
    return out;
  }
  std::vector<Finding> m;
  all_matches(re, text, "", m);
  for (const auto& x : m) {
    if (whole) {
      if (x.start > 0 && ascii_word(static_cast<unsigned char>(text[x.start - 1]))) continue;
      if (x.end < text.size() && ascii_word(static_cast<unsigned char>(text[x.end]))) continue;
    }
    out.emplace_back(x.start, x.end);
  }
  return out;
}

MapSpans map_spans(std::string_view text, const RedactTable& table) {
  MapSpans r;
  for (const auto& [name, code] : table.entries) {
    if (name.empty() || table.keep.count(name)) continue;
    for (auto [s, e] : term_find(text, name)) {
      const MapHit* cross = nullptr;
      for (const auto& h : r.hits)
        if (h.start < e && s < h.end) {
          cross = &h;
          break;
        }
      if (!cross) {
        r.hits.push_back({name, code, s, e});
      } else if (!(cross->start <= s && e <= cross->end)) {
        r.overlaps.push_back({cross->name, name, std::min(cross->start, s)});
      }
    }
  }
  std::stable_sort(r.hits.begin(), r.hits.end(),
                   [](const MapHit& a, const MapHit& b) { return a.start < b.start; });
  return r;
}

void reconcile(std::vector<MapHit>& hits, std::vector<Finding>& findings) {
  std::erase_if(findings, [&](const Finding& f) {
    return std::any_of(hits.begin(), hits.end(),
                       [&](const MapHit& h) { return h.start <= f.start && h.end >= f.end; });
  });
  std::erase_if(hits, [&](const MapHit& h) {
    return std::any_of(findings.begin(), findings.end(),
                       [&](const Finding& f) { return h.start < f.end && f.start < h.end; });
  });
}

std::vector<size_t> line_starts(std::string_view text) {
  std::vector<size_t> s{0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') s.push_back(i + 1);
  return s;
}

std::pair<size_t, size_t> line_col_of(const std::vector<size_t>& starts, std::string_view text,
                                      size_t offset) {
  auto it = std::upper_bound(starts.begin(), starts.end(), offset);
  size_t line = static_cast<size_t>(it - starts.begin());
  size_t from = starts[line - 1], col = 1;
  for (size_t i = from; i < offset && i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++col;
  return {line, col};
}

RedactTable map_parse(std::string_view text, int form) {
  if (form == 2) {
    bool bar = false;
    for (const auto& l : split_lines(text))
      if (starts_with(trim_left(l), "|")) bar = true;
    form = bar ? 0 : 1;
  }
  return form == 0 ? parse_markdown(text) : parse_yaml(text);
}

std::vector<CustomRule> rules_load(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> specs;
  try {
    auto doc = record_fields(one_document(text), "struct RulesFile");
    for (const auto& r : list_field(doc, "rules")) {
      auto f = record_fields(r, "struct CustomRuleSpec");
      std::string name = text_field(f, "name", true);
      std::string pattern = text_field(f, "pattern", true);
      specs.emplace_back(name, pattern);
    }
  } catch (const Error& e) {
    throw Error(std::string("规则文件 YAML 解析失败：") + e.what());
  }
  std::vector<CustomRule> out;
  for (const auto& [name, pattern] : specs) {
    if (trim(name).empty()) throw Error("规则文件含空 name");
    RE2::Options opts;
    opts.set_log_errors(false);
    auto re = std::make_shared<RE2>(pattern, opts);
    if (!re->ok()) throw Error("规则 `" + name + "` 正则非法：" + re->error());
    out.push_back({name, re});
  }
  return out;
}

}  // namespace varo::redact
