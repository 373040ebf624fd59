/*
 * Reads the CLI's JSON about writing preferences into rows tied to a fixed table of kinds. The
 * readers share small field helpers that throw records::ReadError, so one malformed entry rejects
 * the whole answer instead of giving a partial list. A row chosen from the list goes through
 * pref_show_args to build the request, and pref_entry_read then checks the reply against that same
 * row.
 */
#include "desktop/shell/settings/prefs_lists.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "desktop/records/records.h"

namespace varo_desktop::shell::settings {

namespace {

// The initialisers follow PrefKindInfo's field order, and since all fields are C strings, a
// swapped pair would still compile. Rows point into this array, which lives as long as the
// program.
const PrefKindInfo kKinds[] = {
    {"translate", "翻译时的语气与用词", "翻译时照这一句把握语气与用词。",
     "还没有自己的翻译方向。新建一条，写一句想要的语气与用词。", "icons/languages.svg",
     "如：口语一些，人名地名保留原文", "如：口语一些", "例：学术论文，术语准确，句子完整"},
    {"improve", "AI 优化时照着它改", "AI 优化时照着它改；要改的正文放在 {{text}} 那里。",
     "还没有自己的提示词。新建一条，或在 AI 优化时选内置的。", "icons/pen-line.svg",
     "写清怎么改，要改的正文的位置写 {{text}}", "如：改得更口语", "例：改成正式书面语，保留原意"},
    {"summarize", "摘要时照着它写", "摘要时照着它写。",
     "还没有自己的摘要写法。新建一条，或在摘要时选内置的。", "icons/notebook-text.svg",
     "写清摘要要什么、写多长", "如：三句话要点", "例：会议录音整理成纪要，保留发言人"},
    {"hotwords", "转录时认准的专名", "转录录音时认准这些人名、地名、术语。",
     "还没有自己的热词表。新建一条，每行一个词。", "icons/mic.svg", "每行一个词", "如：项目专名", ""},
    {"md2pdf", "导出 PDF 的版式", "导出 PDF 时照这份版式排。",
     "还没有自己的排版 PDF 样式。新建一条，或在导出时选内置的。", "icons/file-text.svg",
     "粘贴一份排版样式，可以从内置的复制过来改", "如：我的报告", "例：A4 宋体，行距宽一些，适合打印"},
    {"md2epub", "导出电子书的样式", "导出电子书时用这份样式。",
     "还没有自己的电子书样式。新建一条，或在导出时选内置的。", "icons/book-open.svg",
     "粘贴一份样式，可以从内置的复制过来改", "如：我的电子书", ""},
    {"md2html", "导出网页的样式", "导出网页时用这份样式。",
     "还没有自己的网页样式。新建一条，或在导出时选内置的。", "icons/globe.svg",
     "粘贴一份样式，可以从内置的复制过来改", "如：我的网页", ""},
    {"md2wechat", "公众号文章的样式", "排公众号文章时用这份样式。",
     "还没有自己的公众号样式。新建一条，或在导出时选内置的。", "icons/message-circle.svg",
     "粘贴一份公众号样式，可以从内置的复制过来改", "如：我的公众号", ""},
};

[[noreturn]] void fail(const std::string& s) { throw records::ReadError(s); }

nlohmann::json parse(const std::string& answer) {
  try {
    // Library exceptions are turned into ReadError here, so callers have one type to catch. fail
    // does not return, which is why nothing follows the catch.
    return nlohmann::json::parse(answer);
  } catch (const nlohmann::json::exception& e) {
    fail(e.what());
  }
}

std::string text_field(const nlohmann::json& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end()) fail(std::string("missing field `") + name + "`");
  if (!it->is_string()) fail(std::string("invalid type for `") + name + "`, expected a string");
  return it->get<std::string>();
}

// absent applies only when the key is missing; a null or a string such as "yes" still fails.
bool flag(const nlohmann::json& o, const char* name, bool absent) {
  auto it = o.find(name);
  if (it == o.end()) return absent;
  if (!it->is_boolean()) fail(std::string("invalid type for `") + name + "`, expected a boolean");
  return it->get<bool>();
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// Each known id gives one fixed address, so kinds can be compared by pointer.
const PrefKindInfo* pref_kind_lookup(const std::string& id) {
  for (const auto& k : kKinds)
    if (id == k.kind) return &k;
  return nullptr;
}

// The groups hold pointers into kinds, so that vector must outlive them and must not be resized or
// reallocated meanwhile.
std::vector<PrefKindGroup> pref_kind_groups(const std::vector<PrefKindRow>& kinds) {
  std::vector<PrefKindGroup> out;
  for (const auto& k : kinds) {
    auto it = std::find_if(out.begin(), out.end(), [&](const PrefKindGroup& g) { return g.name == k.group; });
    // insert returns an iterator to the new group, which stays usable even if the vector
    // reallocated. Groups named A, B, A give A with the first and third rows, then B.
    if (it == out.end()) it = out.insert(out.end(), PrefKindGroup{k.group, {}});
    it->kinds.push_back(&k);
  }
  return out;
}

std::vector<PrefKindRow> pref_kinds_read(const std::string& answer) {
  auto v = parse(answer);
  if (!v.is_array()) fail("invalid type, expected a sequence");
  std::vector<PrefKindRow> out;
  for (const auto& e : v) {
    if (!e.is_object()) fail("invalid type, expected a map");
    PrefKindRow r;
    std::string kind = text_field(e, "kind");
    r.group = text_field(e, "group");
    r.label = text_field(e, "label");
    r.builtins = flag(e, "builtins", true);
    r.assist = flag(e, "assist", false);
    // This runs before the kind is looked up, so a blank group or label rejects the answer even
    // for a kind that would be dropped.
    if (blank(r.group) || blank(r.label)) fail(kind + " 没有组名或叫法");
    r.kind = pref_kind_lookup(kind);
    if (r.kind) out.push_back(std::move(r));
  }
  return out;
}

std::vector<PrefRow> prefs_list_read(const std::string& answer) {
  auto v = parse(answer);
  if (!v.is_array()) fail("prefs list 的结果不是数组");
  std::vector<PrefRow> out;
  for (const auto& e : v) {
    if (!e.is_object()) fail("invalid type, expected a map");
    PrefRow r;
    r.kind = pref_kind_lookup(text_field(e, "kind"));
    // Skipping here, before the other fields are read, lets an unknown kind carry a source or
    // shape that would otherwise fail.
    if (!r.kind) continue;  // a kind this desktop does not know
    std::string source = text_field(e, "source");
    if (source != "mine" && source != "builtin") fail("认不出的来源：" + source);
    r.mine = source == "mine";
    r.name = text_field(e, "name");
    r.slug = text_field(e, "slug");
    if (blank(r.slug)) fail("条目没有 slug");
    out.push_back(std::move(r));
  }
  return out;
}

// r.kind must not be null. Rows from prefs_list_read meet this, as it drops those without a kind.
std::vector<std::string> pref_show_args(const PrefRow& r) {
  std::vector<std::string> a{"prefs", "show", r.kind->kind, r.slug, "--json"};
  if (!r.mine) a.push_back("--builtin");
  return a;
}

PrefEntry pref_entry_read(const std::string& answer, const PrefRow& asked) {
  auto v = parse(answer);
  if (!v.is_object()) fail("invalid type, expected a map");
  PrefEntry e;
  e.row.kind = pref_kind_lookup(text_field(v, "kind"));
  std::string source = text_field(v, "source");
  if (source != "mine" && source != "builtin") fail("认不出的来源：" + source);
  e.row.mine = source == "mine";
  e.row.name = text_field(v, "name");
  e.row.slug = text_field(v, "slug");
  // An unknown kind reads as null and so differs from the asked one. The name is not compared, so
  // a different name under the same slug is accepted.
  if (e.row.kind != asked.kind || e.row.slug != asked.slug || e.row.mine != asked.mine)
    fail("要看的是 " + std::string(asked.kind->kind) + "/" + asked.slug + "，CLI 给的是另一条");
  // A missing or null content leaves the optional empty, which stays distinct from an empty
  // string.
  if (auto c = v.find("content"); c != v.end() && !c->is_null()) {
    if (!c->is_string()) fail("invalid type for `content`, expected a string");
    e.content = c->get<std::string>();
  }
  return e;
}

}  // namespace varo_desktop::shell::settings
