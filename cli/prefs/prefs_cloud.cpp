/*
 * Reads the settings a user saved on the web, to list them, to fetch one by id or to copy them
 * into the local preference store. Each request looks up the sign-in itself and sends the token as
 * a header. The import runs in two passes: saved profiles, whose bodies are fetched one by one
 * with fetch_archived_preset, then the improve and summarize templates, whose bodies arrive with
 * their list. Entries with a local namesake are left alone, and a problem with a single entry is
 * noted as skipped. An error that ends the run is held back until the report of what was already
 * stored is printed.
 */
#include "cli/prefs/prefs_cloud.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/commands/tasks_command.h"
#include "core/account/cloud.h"
#include "core/ai/llm.h"
#include "core/cloud/http_client.h"
#include "core/prefs/pref_errors.h"
#include "core/prefs/pref_kinds.h"
#include "core/prefs/pref_store.h"
#include "core/prefs/pref_text.h"

namespace varo::cli {

using json = nlohmann::json;
using namespace varo::prefs;

namespace {

// The closing code resets all styling, so these two helpers are joined side by side and not
// nested.
std::string dim(const std::string& s) { return "\033[2m" + s + "\033[0m"; }
std::string bold(const std::string& s) { return "\033[1m" + s + "\033[0m"; }

CloudCredentials prefs_cloud_login(const std::string& feature) {
  // Chinese text needs no space before it, but a Latin name would. The cast keeps bytes above 127
  // from reaching isalnum as negative numbers.
  bool ascii_start = !feature.empty() && std::isalnum(static_cast<unsigned char>(feature[0]));
  return cloud_login_required(
      fmt::format("需要登录后才能使用{}{}。\n\n请先运行: varo auth", ascii_start ? " " : "", feature));
}

CloudHttpClient prefs_cloud_client_for(const std::string& base, std::chrono::seconds reply) {
  return cloud_http_client_builder(base).connect_timeout(std::chrono::seconds(10)).timeout(reply).build();
}

// An id may come as a string or a number: "a1" stays a1 without the quotes dump would add, and 42
// becomes "42".
std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

}  // namespace

// Reads the list strictly: one entry without an id, or with a tool or slot that is not text, fails
// the whole call. The import relies on this to stop instead of working from a half-read list.
std::vector<WebProfile> cloud_profiles_fetch() {
  const std::string label = "配置列表";
  CloudCredentials cred = prefs_cloud_login("自定义配置");
  auto res = prefs_cloud_client_for(cred.base, std::chrono::seconds(30))
                 .send("GET", cred.base + "/v1/me/profiles", {{"x-api-key", cred.token}});
  if (!res.reply) throw Error(res.failure.text).with(fmt::format("请求{}失败", label));
  if (res.reply->status < 200 || res.reply->status > 299) {
    if (auto e = auth_status_error(res.reply->status, res.reply->body)) throw *e;
    throw Error(fmt::format("获取{}失败（HTTP {}）：{}", label, res.reply->status, res.reply->body));
  }
  std::vector<WebProfile> out;
  // parse, at and get all throw on bad input, and the catch below turns each of those into one
  // error with the same context.
  try {
    json j = json::parse(res.reply->body);
    const json& data = j.at("data");
    if (!data.is_object()) throw std::runtime_error("data 不是对象");
    // A missing `profiles` member means there are none, which is not a failure.
    if (!data.contains("profiles")) return out;
    for (const auto& p : data.at("profiles")) {
      WebProfile w;
      w.id = text_of(p.at("id"));
      // A profile without a tool or slot still reads; it matches no listing.
      if (p.contains("tool") && !p["tool"].is_null()) w.tool = p["tool"].get<std::string>();
      if (p.contains("slot") && !p["slot"].is_null()) w.slot = p["slot"].get<std::string>();
      // A key or name of another type is left unset instead of failing the list. The import then
      // falls back to the next label it has.
      if (p.contains("key") && p["key"].is_string()) w.key = p["key"].get<std::string>();
      if (p.contains("name") && p["name"].is_string()) w.name = p["name"].get<std::string>();
      out.push_back(std::move(w));
    }
  } catch (const std::exception& e) {
    throw Error(e.what()).with(fmt::format("解析{}响应失败", label));
  }
  return out;
}

// Returns the content just as the server sent it. Trimming is used only to test for blank text.
std::string fetch_archived_preset(const std::string& tool, const std::string& slot, const std::string& id) {
  CloudCredentials cred = prefs_cloud_login("自定义预设");
  json body = {{"tool", tool}, {"slot", slot}, {"id", id}};
  auto res = prefs_cloud_client_for(cred.base, std::chrono::seconds(30))
                 .send("POST", cred.base + "/v1/me/profiles/resolve",
                       {{"x-api-key", cred.token}, {"Content-Type", "application/json"}}, body.dump());
  if (!res.reply) throw Error(res.failure.text).with("请求自定义预设失败");
  const auto& r = *res.reply;
  // Has to come before the general status check, which would otherwise report a wrong id as a
  // plain HTTP failure.
  if (r.status == 404) throw Error(fmt::format("未找到存档预设 @{}（确认 id 正确且属于你）", id));
  if (r.status < 200 || r.status > 299) {
    if (auto e = auth_status_error(r.status, r.body)) throw *e;
    throw Error(fmt::format("解析存档预设失败（HTTP {}）：{}", r.status, r.body));
  }
  json j = json::parse(r.body, nullptr, false);
  if (j.is_discarded()) throw Error("回复不是 JSON").with("解析存档预设响应失败");
  // Stays empty when the reply has another shape, so a missing content member ends in the same
  // "内容为空" error as a blank one.
  std::string content;
  if (j.contains("data") && j["data"].is_object() && j["data"].contains("content") &&
      j["data"]["content"].is_string())
    content = j["data"]["content"];
  if (trim_unicode(content).empty()) throw Error(fmt::format("存档预设 @{} 内容为空", id));
  return content;
}

// The filter is trimmed and then compared exactly with the tool name. An absent or blank filter
// lists all tools.
int config_list_cloud(const std::optional<std::string>& tool_filter, std::ostream& out) {
  CloudCredentials cred = prefs_cloud_login("我的预设");
  auto res = prefs_cloud_client_for(cred.base, std::chrono::seconds(30))
                 .send("GET", cred.base + "/v1/me/profiles", {{"x-api-key", cred.token}});
  if (!res.reply) throw Error(res.failure.text).with("HTTP 请求失败");
  if (res.reply->status < 200 || res.reply->status > 299)
    throw Error(fmt::format("查询失败 HTTP {} {}", res.reply->status, res.reply->body));
  std::vector<WebProfile> profiles;
  json j = json::parse(res.reply->body, nullptr, false);
  if (j.is_object() && j.contains("data") && j["data"].is_object() && j["data"].contains("profiles") &&
      j["data"]["profiles"].is_array())
    for (const auto& p : j["data"]["profiles"]) {
      if (!p.is_object()) continue;
      WebProfile w;
      w.tool = p.value("tool", "");
      w.slot = p.value("slot", "");
      if (p.contains("key") && p["key"].is_string()) w.key = p["key"].get<std::string>();
      if (p.contains("name") && p["name"].is_string()) w.name = p["name"].get<std::string>();
      profiles.push_back(std::move(w));
    }
  std::string tool = tool_filter ? trim_unicode(*tool_filter) : "";
  if (!tool.empty()) std::erase_if(profiles, [&](const WebProfile& p) { return p.tool != tool; });
  // Tested after filtering, so a filter that matches nothing prints this hint too. It is a normal
  // result, with return value 0.
  if (profiles.empty()) {
    out << dim("暂无以前在网页版存的配置。想在本机存一份用 `varo prefs new`，存好按名引用（varo prefs list "
               "查看）。")
        << "\n";
    return 0;
  }
  out << "\n" << bold("我的自定义配置") << "  " << dim(fmt::format("({} 条)", profiles.size())) << "\n";
  out << dim("引用：style/improve 用 --style/--prompt <名|slug>；translate 用 --prompt @<名|slug>") << "\n";
  out << dim("按序号 / 就地查看：varo tools <工具> --style list（或 --prompt list）") << "\n\n";
  out << fmt::format("  {}  {}  {}  slug", pad_display("工具", 12), pad_display("槽位", 8),
                     pad_display("名称", 24))
      << "\n";
  // The name is cut to 24 before it is padded to 24, so a long one cannot push the slug column out
  // of line. A missing or empty key shows as "-".
  for (const auto& p : profiles)
    out << fmt::format("  {}  {}  {}  {}", pad_display(p.tool, 12), pad_display(p.slot, 8),
                       pad_display(truncate_display(p.name.value_or("(无名)"), 24), 24),
                       p.key && !p.key->empty() ? *p.key : "-")
        << "\n";
  return 0;
}

namespace {

// The kind is kept beside the stored preference because both report forms print it.
struct Imported {
  PrefKind kind;
  Pref pref;
};
// For a profile, tool and slot are the server's own values. For a template they are the kind's key
// and "prompt". The start of the reason matters as well: the end of the import looks for one
// prefix.
struct Skipped {
  std::string tool, slot, name, reason;
};

// A name reserved for a built-in is tried once more with a suffix, so "X" becomes "X（网页）". Other
// errors, and a failure of the second try, go to the caller, which records the entry as skipped.
Pref import_create(const PrefStore& store, PrefKind kind, const std::string& name,
                   const std::string& content) {
  try {
    return pref_create(store, kind, name, content);
  } catch (const Error& e) {
    if (pref_code_of(e) != kBuiltinName) throw;
    return pref_create(store, kind, trim_unicode(name) + "（网页）", content);
  }
}

// `out` is written only on a match, so the caller must look at the result before using it.
bool kind_of_tool(const std::string& tool, PrefKind& out) {
  for (auto k : pref_kinds())
    if (pref_kind_key(k) == tool) {
      out = k;
      return true;
    }
  return false;
}

}  // namespace

int prefs_import_from_cloud(bool as_json, std::ostream& out, std::ostream& err) {
  PrefStore store = prefs_store_open();
  std::vector<Imported> imported;
  std::vector<Skipped> skipped;
  std::optional<Error> ended;
  // Gives the reason to skip when the store already has this name for the kind, or nothing when
  // the name is free. Both passes ask it before storing, which is what keeps local entries from
  // being replaced.
  auto clash = [&](PrefKind k, const std::string& name) -> std::optional<std::string> {
    if (auto p = pref_find(store, k, name))
      return fmt::format("本机已有同名的{}（slug：{}），没覆盖", pref_kind_label(k), p->slug);
    return std::nullopt;
  };
  try {
    for (const auto& p : cloud_profiles_fetch()) {
      // The label is the name if it is not blank, then the key, then the id. It also becomes the
      // local name.
      std::string display = p.name && !trim_unicode(*p.name).empty() ? *p.name : p.key ? *p.key : p.id;
      PrefKind k{};
      bool known = kind_of_tool(p.tool, k);
      // Kinds numbered 4 and up are expected in the "style" slot and lower ones in "prompt". This
      // rests on the order of PrefKind, so inserting or moving a kind there changes what is
      // imported.
      std::string expected = known && static_cast<int>(k) >= 4 ? "style" : "prompt";
      if (!known || p.slot != expected) {
        skipped.push_back(
            {p.tool, p.slot, display, fmt::format("本机偏好不收这一类（{} / {}）", p.tool, p.slot)});
        continue;
      }
      // These two kinds are read from their template lists in the second pass, so they are passed
      // over here without a skip entry. Taking them here as well would handle them twice.
      if (k == PrefKind::Improve || k == PrefKind::Summarize) continue;
      // Done before the body is fetched, which saves a request for an entry that would not be
      // stored.
      if (auto c = clash(k, display)) {
        skipped.push_back({p.tool, p.slot, display, *c});
        continue;
      }
      std::string content;
      try {
        content = fetch_archived_preset(p.tool, p.slot, p.id);
      } catch (const Error& e) {
        // One unreadable body does not stop the rest. The opening words of this reason are
        // searched for at the end to decide whether the import was partial, so the two texts must
        // change together.
        skipped.push_back({p.tool, p.slot, display, "取正文失败：" + e.alternate()});
        continue;
      }
      try {
        imported.push_back({k, import_create(store, k, display, content)});
      } catch (const Error& e) {
        skipped.push_back({p.tool, p.slot, display, "本机存不了：" + e.alternate()});
      }
    }
    // An error in a list request or its reply leaves both loops through the outer catch. If
    // Improve fails that way, Summarize is not tried, but what was stored before stays.
    for (PrefKind k : {PrefKind::Improve, PrefKind::Summarize}) {
      CloudCredentials cred = prefs_cloud_login("自定义配置");
      std::string feature = fmt::format("网页{}", pref_kind_label(k));
      auto res = prefs_cloud_client_for(cred.base, std::chrono::seconds(30))
                     .send("GET", cred.base + fmt::format("/v1/{}/templates", pref_kind_key(k)),
                           {{"x-api-key", cred.token}});
      if (!res.reply) throw Error(res.failure.text).with(fmt::format("请求{}失败", feature));
      if (res.reply->status < 200 || res.reply->status > 299) {
        if (auto e = auth_status_error(res.reply->status, res.reply->body)) throw *e;
        throw Error(fmt::format("获取{}失败（HTTP {}）：{}", feature, res.reply->status, res.reply->body));
      }
      json j = json::parse(res.reply->body, nullptr, false);
      if (j.is_discarded()) throw Error("回复不是 JSON").with(fmt::format("解析{}响应失败", feature));
      // A reply of another shape leaves this array empty, so the kind adds nothing and raises no
      // error.
      json templates = json::array();
      if (j.contains("data") && j["data"].is_object() && j["data"].contains("templates") &&
          j["data"]["templates"].is_array())
        templates = j["data"]["templates"];
      std::vector<std::pair<std::string, std::string>> usable;
      for (const auto& t : templates) {
        // Only the user's own templates are taken. The null test must come first: indexing a const
        // json object by a missing key is undefined, and value() gives null in that case.
        if (!t.is_object() || t.value("scope", json()).is_null() || t["scope"] != "user") continue;
        std::string name = "（无名）";
        // The first of these that is non-blank text becomes the name. A template with a blank
        // description and the key "short" is stored as "short".
        for (const char* key : {"description", "key", "id"})
          if (t.contains(key) && t[key].is_string() && !trim_unicode(t[key].get<std::string>()).empty()) {
            name = trim_unicode(t[key].get<std::string>());
            break;
          }
        std::string content =
            t.contains("content") && t["content"].is_string() ? t["content"].get<std::string>() : "";
        // Content is checked for the whole list before any template of this kind is stored. A
        // template without content arrives here as an empty string and is judged by the same
        // check.
        try {
          pref_content_check(k, content);
        } catch (const Error& e) {
          skipped.push_back({std::string(pref_kind_key(k)), "prompt", name, "正文不能用：" + e.alternate()});
          continue;
        }
        usable.emplace_back(name, content);
      }
      for (const auto& [name, content] : usable) {
        // Looked up just before storing, one template at a time, and not once for the whole list.
        if (auto c = clash(k, name)) {
          skipped.push_back({std::string(pref_kind_key(k)), "prompt", name, *c});
          continue;
        }
        try {
          imported.push_back({k, import_create(store, k, name, content)});
        } catch (const Error& e) {
          skipped.push_back({std::string(pref_kind_key(k)), "prompt", name, "本机存不了：" + e.alternate()});
        }
      }
    }
  } catch (const Error& e) {
    // Kept and not rethrown yet, because entries may already be in the local store and the user
    // has to be told which.
    ended = e;
  }
  if (as_json) {
    json in = json::array(), sk = json::array();
    for (const auto& i : imported)
      in.push_back(json{{"group", pref_kind_group(i.kind)},
                        {"kind", pref_kind_key(i.kind)},
                        {"name", i.pref.name},
                        {"slug", i.pref.slug},
                        {"source", "mine"},
                        {"starred", i.pref.starred}});
    for (const auto& s : skipped)
      sk.push_back(json{{"name", s.name}, {"reason", s.reason}, {"slot", s.slot}, {"tool", s.tool}});
    out << json{{"imported", in}, {"skipped", sk}}.dump() << "\n";
  } else {
    out << fmt::format("\n搬到本机 {} 条，跳过 {} 条\n", imported.size(), skipped.size());
    for (const auto& i : imported)
      out << fmt::format("  ✓ {}「{}」（slug：{}）\n", pref_kind_label(i.kind), i.pref.name, i.pref.slug);
    for (const auto& s : skipped) out << fmt::format("  · {}「{}」：{}\n", s.tool, s.name, s.reason);
    out << dim("网页上的配置没动；之后按名找时本机存的优先。") << "\n\n";
  }
  // Partial means a second run could bring more: the run broke off or a body could not be fetched.
  // Name clashes, unsupported kinds and content the store refused do not count. rfind from
  // position 0 is a prefix test.
  bool partial = ended || std::any_of(skipped.begin(), skipped.end(),
                                      [](const Skipped& s) { return s.reason.rfind("取正文失败", 0) == 0; });
  if (partial)
    err << "\033[33m⚠\033[0m 这次没搬全：已经搬好的留在本机，可以再跑一次 `varo prefs import --from-cloud` "
           "补齐（已有同名的会跳过，不会重复）\n";
  // Thrown only after the report and the warning. Skipped entries alone do not fail the command:
  // even when a body could not be fetched, it warns and returns 0.
  if (ended) throw *ended;
  return 0;
}

}  // namespace varo::cli
