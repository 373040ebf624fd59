/*
 * Builds the label and value rows shown beside a document by merging two inputs: the item's JSON
 * answer and the front matter of its body. Each candidate value is reduced to plain text, and an
 * empty result drops its row, so missing data needs no special case. Rows keep the order in which
 * they are added, and nothing is remembered between calls.
 */
#include "desktop/document/aside.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace varo_desktop::document {

using nlohmann::json;

namespace {

// Missing, null, fractional, boolean and nested values all come back as "", which the caller
// treats as no row.
std::string text_of(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return "";
}

// The match is exact and case-sensitive; nullptr lets the caller fall back to the raw method name.
const char* format_label(const std::string& source) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"pdf", "PDF"},   {"docx", "Word"}, {"doc", "Word"},  {"pptx", "PowerPoint"}, {"xlsx", "Excel"},
      {"epub", "EPUB"}, {"url", "网页"},  {"html", "网页"}, {"clip", "网页摘录"},   {"audio", "录音"}};
  for (const auto& [k, v] : kLabels)
    if (source == k) return v;
  return nullptr;
}

}  // namespace

std::string front_value(const std::string& fm, const std::string& key) {
  size_t at = 0;
  while (at < fm.size()) {
    size_t nl = fm.find('\n', at);
    std::string line = fm.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    // Matching at column 0 with the colon included keeps "pages" from hitting "total_pages: 9".
    // The first matching line wins, even if its value is empty.
    if (line.rfind(key + ":", 0) == 0) {
      std::string v = line.substr(key.size() + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '"' || v.front() == '\'')) v.erase(v.begin());
      // The '\r' matters for CRLF text, since lines are split on '\n' alone.
      while (!v.empty() && (v.back() == ' ' || v.back() == '"' || v.back() == '\'' || v.back() == '\r'))
        v.pop_back();
      return v;
    }
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return "";
}

std::string aside_time(const std::string& t) {
  // The length test must come first because it guards the indexing. The clock time is copied as
  // written, with no time zone conversion.
  if (t.size() >= 16 && t[4] == '-' && t[10] == 'T') return t.substr(0, 10) + " " + t.substr(11, 5);
  return t;
}

std::string aside_count(uint64_t n) {
  std::string d = std::to_string(n), out;
  for (size_t i = 0; i < d.size(); ++i) {
    // A comma goes in when the digits left are a multiple of three: for 12345, i = 2 leaves 3,
    // giving "12,345". Testing i first prevents a leading comma.
    if (i && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

DocAside doc_aside_read(const std::string& answer, const std::string& fm, uint64_t chars) {
  // With exceptions off, malformed text yields a discarded value that fails is_object, so it ends
  // in the same runtime_error as a wrong shape.
  json v = json::parse(answer, nullptr, false);
  if (!v.is_object() || !v.contains("item") || !v["item"].is_object())
    throw std::runtime_error("条目的回答不是一份条目");
  const json& item = v["item"];
  json csl = item.value("csl", json::object());
  // value() only covers a missing key; a "csl" that is present but null or a list is replaced
  // here.
  if (!csl.is_object()) csl = json::object();
  DocAside a;
  auto add = [](std::vector<AsideRow>& rows, const char* label, std::string value) {
    if (!value.empty()) rows.push_back({label, std::move(value)});
  };
  // The conversion names its input in `source` (a path or an address) and
  // how it read it in `extract_method`.
  std::string source = front_value(fm, "source");
  std::string origin = text_of(csl, "URL");
  if (origin.empty()) origin = source;
  add(a.info, "出处", origin);
  std::string method = front_value(fm, "extract_method");
  if (method.empty()) {
    auto dot = source.rfind('.');
    auto slash = source.find_last_of("/\\");
    // A dot before the last slash belongs to a directory, so "/in.d/paper" yields no extension.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
      method = source.substr(dot + 1);
    for (char& c : method)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  const char* fmt = format_label(method);
  add(a.info, "格式", fmt ? fmt : method);
  add(a.info, "字数", chars ? aside_count(chars) : "");
  add(a.info, "创建时间", aside_time(text_of(item, "added")));
  add(a.info, "修改时间", aside_time(text_of(item, "modified")));
  add(a.info, "原件", front_value(fm, "original"));
  std::string pages = front_value(fm, "pages");
  add(a.info, "页数", pages.empty() ? front_value(fm, "total_pages") : pages);
  add(a.info, "时长", front_value(fm, "duration"));

  return a;
}

}  // namespace varo_desktop::document
