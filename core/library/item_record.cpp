#include "core/library/item_record.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "libs/platform/random.h"

namespace varo::library {

using json = nlohmann::json;

bool is_item_key(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (kItemKeyAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

std::string item_key_encode(uint64_t n) {
  std::string k(8, '2');
  for (int i = 7; i >= 0; --i) {
    k[static_cast<size_t>(i)] = kItemKeyAlphabet[n % 33];
    n /= 33;
  }
  return k;
}

std::string item_key_new() {
  unsigned char b[16];
  platform::random_bytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | b[i];
  return item_key_encode(n);
}

std::string item_key_project(std::string_view input, uint32_t attempt) {
  std::string buf;
  uint64_t len = input.size();
  for (int i = 7; i >= 0; --i) buf += static_cast<char>((len >> (i * 8)) & 0xFF);
  buf.append(input);
  if (attempt > 0)
    for (int i = 3; i >= 0; --i) buf += static_cast<char>((attempt >> (i * 8)) & 0xFF);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(buf.data()), buf.size(), d);
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = (n << 8) | d[i];
  return item_key_encode(n);
}

const std::vector<ItemTypeRow>& item_type_table() {
  static const std::vector<ItemTypeRow> t = {
      {"artwork", "graphic", "艺术品"},
      {"audioRecording", "song", "录音"},
      {"bill", "bill", "法案"},
      {"blogPost", "post-weblog", "博客文章"},
      {"book", "book", "图书"},
      {"bookSection", "chapter", "图书章节"},
      {"case", "legal_case", "案例"},
      {"computerProgram", "software", "软件"},
      {"conferencePaper", "paper-conference", "会议论文"},
      {"dataset", "dataset", "数据集"},
      {"dictionaryEntry", "entry-dictionary", "词典条目"},
      {"document", "document", "文档"},
      {"email", "personal_communication", "电子邮件"},
      {"encyclopediaArticle", "entry-encyclopedia", "百科条目"},
      {"film", "motion_picture", "电影"},
      {"forumPost", "post", "社交帖子"},
      {"hearing", "hearing", "听证会"},
      {"instantMessage", "personal_communication", "即时消息"},
      {"interview", "interview", "访谈"},
      {"journalArticle", "article-journal", "期刊论文"},
      {"letter", "personal_communication", "信件"},
      {"magazineArticle", "article-magazine", "杂志文章"},
      {"manuscript", "manuscript", "手稿"},
      {"map", "map", "地图"},
      {"newspaperArticle", "article-newspaper", "报纸文章"},
      {"patent", "patent", "专利"},
      {"podcast", "broadcast", "播客"},
      {"preprint", "article", "预印本"},
      {"presentation", "speech", "演示"},
      {"radioBroadcast", "broadcast", "广播节目"},
      {"report", "report", "报告"},
      {"standard", "standard", "标准"},
      {"statute", "legislation", "法规"},
      {"thesis", "thesis", "学位论文"},
      {"tvBroadcast", "broadcast", "电视节目"},
      {"videoRecording", "motion_picture", "视频"},
      {"webpage", "webpage", "网页"},
  };
  return t;
}

const ItemTypeRow* item_type_by_zotero(std::string_view name) {
  for (const auto& r : item_type_table())
    if (name == r.zotero) return &r;
  return nullptr;
}

namespace {
bool digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
int num(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}
int64_t days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Parses date-time text; `strict` demands the RFC 3339 form (offset required).
std::optional<int64_t> parse_dt(std::string_view s, bool strict) {
  if (!digits(s, 0, 4) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return std::nullopt;
  int y = num(s, 0, 4), mo = num(s, 5, 2), d = num(s, 8, 2);
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  int64_t secs = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400;
  if (s.size() == 10) {
    if (strict) return std::nullopt;
    return secs;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2) || s.size() < 19 || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' ||
      !digits(s, 17, 2))
    return std::nullopt;
  int h = num(s, 11, 2), mi = num(s, 14, 2), se = num(s, 17, 2);
  if (h > 23 || mi > 59 || se > 60) return std::nullopt;
  secs += h * 3600 + mi * 60 + se;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t b = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == b) return std::nullopt;
  }
  if (i == s.size()) {
    if (strict) return std::nullopt;
    return secs;
  }
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size() ? std::optional<int64_t>(secs) : std::nullopt;
  if ((s[i] == '+' || s[i] == '-') && i + 6 == s.size() && digits(s, i + 1, 2) && s[i + 3] == ':' &&
      digits(s, i + 4, 2)) {
    int off = num(s, i + 1, 2) * 3600 + num(s, i + 4, 2) * 60;
    return s[i] == '+' ? secs - off : secs + off;
  }
  return std::nullopt;
}

const std::set<std::string>& csl_name_vars() {
  static const std::set<std::string> s = {"author",
                                          "editor",
                                          "translator",
                                          "container-author",
                                          "collection-editor",
                                          "composer",
                                          "director",
                                          "editorial-director",
                                          "illustrator",
                                          "interviewer",
                                          "original-author",
                                          "recipient",
                                          "reviewed-author",
                                          "chair",
                                          "compiler",
                                          "contributor",
                                          "curator",
                                          "executive-producer",
                                          "guest",
                                          "host",
                                          "narrator",
                                          "organizer",
                                          "performer",
                                          "producer",
                                          "script-writer",
                                          "series-creator"};
  return s;
}
const std::set<std::string>& csl_date_vars() {
  static const std::set<std::string> s = {"accessed", "available-date", "event-date",
                                          "issued",   "original-date",  "submitted"};
  return s;
}

std::optional<std::string> csl_shape_finding(const std::string& name, const json& v) {
  bool ok = true;
  if (csl_name_vars().count(name)) {
    ok = v.is_array();
    if (ok)
      for (const auto& n : v) ok = ok && n.is_object();
  } else if (csl_date_vars().count(name)) {
    ok = v.is_object() || v.is_string();
  } else if (name == "type") {
    ok = v.is_string();
  } else {
    ok = v.is_string() || v.is_number() || v.is_null() || v.is_array() || v.is_object() || v.is_boolean();
  }
  if (ok) return std::nullopt;
  return fmt::format("csl.{} 的形状不对", name);
}
}  // namespace

bool rfc3339_ok(std::string_view text) { return parse_dt(text, true).has_value(); }
std::optional<int64_t> parse_datetime(std::string_view text) { return parse_dt(text, false); }

std::vector<std::string> item_record_validate(const json& r) {
  std::vector<std::string> f;
  auto str = [&](const char* k) -> const json* {
    if (!r.is_object() || !r.contains(k) || !r[k].is_string()) return nullptr;
    return &r[k];
  };
  if (!str("schema") || r["schema"].get<std::string>() != kItemSchema)
    f.push_back(fmt::format("schema 必须是 {}", kItemSchema));
  if (!str("id") || !is_item_key(r["id"].get<std::string>()))
    f.push_back(fmt::format("id 必须是 {} 位条目键（字母表 23456789ABCDEFGHIJKLMNPQRSTUVWXYZ）", 8));
  if (!str("type") || !item_type_by_zotero(r["type"].get<std::string>()))
    f.push_back(fmt::format("type 不是已知的条目类型：{}",
                            str("type") ? fmt::format("Some({})", r["type"].dump()) : "None"));
  if (!r.is_object() || !r.contains("csl") || !r["csl"].is_object()) {
    f.push_back("csl 必须是对象");
  } else {
    for (const auto& [k, v] : r["csl"].items())
      if (auto x = csl_shape_finding(k, v)) f.push_back(*x);
  }
  if (!r.is_object()) return f;
  for (const char* k : {"ids", "relations", "provenance", "zotero"})
    if (r.contains(k) && !r[k].is_object()) f.push_back(fmt::format("{} 必须是对象", k));
  auto strings = [](const json& a) {
    if (!a.is_array()) return false;
    for (const auto& x : a)
      if (!x.is_string()) return false;
    return true;
  };
  if (r.contains("ids") && r["ids"].is_object() && r["ids"].contains("isbn") && !strings(r["ids"]["isbn"]))
    f.push_back("ids.isbn 必须是字符串数组");
  if (r.contains("collections") && !strings(r["collections"])) f.push_back("collections 必须是字符串数组");
  if (r.contains("tags")) {
    bool ok = r["tags"].is_array();
    if (ok)
      for (const auto& t : r["tags"]) ok = ok && t.is_object() && t.contains("tag") && t["tag"].is_string();
    if (!ok) f.push_back(R"(tags 必须是 [{"tag": "…"}] 数组)");
  }
  for (const char* k : {"added", "modified"})
    if (r.contains(k) && (!r[k].is_string() || !rfc3339_ok(r[k].get<std::string>())))
      f.push_back(fmt::format("{} 必须是 RFC 3339 时间", k));
  return f;
}

std::string item_record_render(const json& record) {
  auto findings = item_record_validate(record);
  if (!findings.empty()) {
    std::string joined;
    for (size_t i = 0; i < findings.size(); ++i) joined += (i ? "\n  " : "") + findings[i];
    throw Error(fmt::format("条目不合规，没有写：\n  {}", joined));
  }
  json copy = record;  // nlohmann::json keeps members in byte order of their keys
  if (copy["csl"].is_object()) copy["csl"].erase("type");
  return copy.dump(2) + "\n";
}

int64_t item_record_write(const LibraryWriteHandle& h, const fs::path& path, const json& record,
                          const std::optional<std::string>& expected, const WriteCheck& check) {
  library_path_inside(h, path);
  std::string text = item_record_render(record);
  return library_write(h, path, path.string(), text, expected, check);
}

std::optional<int> item_year(const json& r) {
  if (!r.is_object() || !r.contains("csl") || !r["csl"].is_object()) return std::nullopt;
  const json& csl = r["csl"];
  if (!csl.contains("issued")) return std::nullopt;
  const json& is = csl["issued"];
  if (is.is_object() && is.contains("date-parts") && is["date-parts"].is_array() &&
      !is["date-parts"].empty() && is["date-parts"][0].is_array() && !is["date-parts"][0].empty()) {
    const json& y = is["date-parts"][0][0];
    if (y.is_number_integer()) return y.get<int>();
    if (y.is_string()) {
      try {
        return std::stoi(y.get<std::string>());
      } catch (...) {
      }
    }
  }
  std::string text;
  if (is.is_string())
    text = is.get<std::string>();
  else if (is.is_object() && is.contains("raw") && is["raw"].is_string())
    text = is["raw"].get<std::string>();
  if (text.size() >= 4 && digits(text, 0, 4)) return num(text, 0, 4);
  return std::nullopt;
}

namespace {
std::optional<std::string> text_at(const json& r, const char* a, const char* b) {
  if (!r.is_object() || !r.contains(a) || !r[a].is_object() || !r[a].contains(b) || !r[a][b].is_string())
    return std::nullopt;
  std::string s = r[a][b].get<std::string>();
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t')) ++i;
  s = s.substr(i);
  if (s.empty()) return std::nullopt;
  return s;
}
}  // namespace

std::optional<std::string> item_doi(const json& r) {
  if (auto d = text_at(r, "csl", "DOI")) return d;
  return text_at(r, "ids", "doi");
}
std::optional<std::string> item_isbn(const json& r) {
  if (auto d = text_at(r, "csl", "ISBN")) return d;
  if (r.is_object() && r.contains("ids") && r["ids"].is_object() && r["ids"].contains("isbn") &&
      r["ids"]["isbn"].is_array())
    for (const auto& x : r["ids"]["isbn"])
      if (x.is_string() && !x.get<std::string>().empty()) return x.get<std::string>();
  return std::nullopt;
}
std::optional<std::string> item_citekey(const json& r) { return text_at(r, "csl", "citation-key"); }
std::optional<std::string> csl_title(const json& r) { return text_at(r, "csl", "title"); }

fs::path item_record_path_of_body(const fs::path& body) {
  if (body.stem() == body.parent_path().filename()) return body.parent_path() / "item.json";
  return body.parent_path() / (body.stem().string() + ".item.json");
}

}  // namespace varo::library
