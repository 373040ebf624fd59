/*
 * Builds the tray menu as data and turns its commands into ids and back. tray_menu_model lays out
 * the entries from the published state and the updater's state; the id of a command is read again
 * by tray_command_parse. The recent list comes from a library listing: tray_recent_reload starts a
 * load under a new generation, tray_recent_read turns the JSON into entries, and
 * tray_recent_settle accepts a result only if no newer load has begun since. RecentLoads carries
 * the generation and the cancel token between those calls.
 */
#include "desktop/tray/tray_menu.h"

#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "desktop/records/records.h"

namespace varo_desktop::tray {

using nlohmann::json;
using K = TrayCommand::Kind;

namespace {

std::string fill(std::string templ, const std::string& v) {
  auto p = templ.find("{}");
  if (p != std::string::npos) templ.replace(p, 2, v);
  return templ;
}

TrayMenuEntry item(std::string text, std::optional<TrayCommand> id, bool enabled = true) {
  return {TrayMenuEntry::Kind::Item, std::move(text), std::move(id), enabled, {}};
}
TrayMenuEntry separator() { return {TrayMenuEntry::Kind::Separator, "", std::nullopt, true, {}}; }

}  // namespace

std::string tray_command_id(const TrayCommand& c) {
  switch (c.kind) {
    case K::Clipboard:
      return "clipboard";
    case K::Import:
      return "import";
    case K::Activity:
      // A key that is present but empty still writes the colon, so it reads back as an empty key
      // and not as none.
      return c.key ? "activity:" + *c.key : "activity";
    case K::Recent: {
      // The path as UTF-16 code units, four lower-case hex digits each.
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(c.path.string());
      std::string out = "recent:";
      char buf[8];
      for (int32_t i = 0; i < u.length(); ++i) {
        // charAt gives one 16-bit unit, so four digits and the closing null fit in buf; C: becomes
        // 0043003a.
        std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(u.charAt(i)));
        out += buf;
      }
      return out;
    }
    case K::Open:
      return "open";
    case K::Update:
      return "update";
    case K::Quit:
      return "quit";
  }
  return "";
}

std::optional<TrayCommand> tray_command_parse(const std::string& id) {
  if (id == "clipboard") return TrayCommand{K::Clipboard, std::nullopt, {}};
  if (id == "import") return TrayCommand{K::Import, std::nullopt, {}};
  if (id == "activity") return TrayCommand{K::Activity, std::nullopt, {}};
  if (id.rfind("activity:", 0) == 0) return TrayCommand{K::Activity, id.substr(9), {}};
  if (id == "open") return TrayCommand{K::Open, std::nullopt, {}};
  if (id == "update") return TrayCommand{K::Update, std::nullopt, {}};
  if (id == "quit") return TrayCommand{K::Quit, std::nullopt, {}};
  if (id.rfind("recent:", 0) == 0) {
    std::string rest = id.substr(7);
    if (rest.empty() || rest.size() % 4) return std::nullopt;
    icu::UnicodeString u;
    for (size_t i = 0; i < rest.size(); i += 4) {
      unsigned v = 0;
      for (size_t k = i; k < i + 4; ++k) {
        char ch = rest[k];
        int d = ch >= '0' && ch <= '9'   ? ch - '0'
                : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                         : -1;
        if (d < 0) return std::nullopt;
        // The group 003a builds up as 0, 0, 3 and then 3 * 16 + 10 = 58, the colon.
        v = v * 16 + static_cast<unsigned>(d);
      }
      // Units are gathered before the conversion so that the two halves of a surrogate pair meet
      // again as one character.
      u.append(static_cast<char16_t>(v));
    }
    std::string path;
    u.toUTF8String(path);
    return TrayCommand{K::Recent, std::nullopt, path};
  }
  return std::nullopt;
}

std::string tray_menu_label(const std::string& title) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(title);
  if (u.countChar32() <= 32) return title;
  // Titles are counted in code points, while moveIndex32 answers with a UTF-16 index that does not
  // fall inside a surrogate pair.
  int32_t end = u.moveIndex32(0, 32);
  std::string out;
  u.tempSubString(0, end).toUTF8String(out);
  return out + "…";
}

std::string tray_update_text(const updater::UpdaterState& u) {
  using UK = updater::UpdaterState::Kind;
  switch (u.kind) {
    case UK::Blocked:
      return fill("有新版 v{} · 去官网下载…", u.version);
    case UK::ReadyToRestart:
      return "重启以完成更新";
    case UK::Downloading:
    case UK::Installing:
    case UK::Preparing:
      return "正在更新…";
    default:
      return "检查更新…";
  }
}

std::vector<TrayMenuEntry> tray_menu_model(const std::optional<TrayMenuState>& state,
                                           const updater::UpdaterState& u) {
  // With nothing published yet the defaults apply: no work and an empty recent list, shown as 还没有
  // rather than as loading.
  TrayMenuState s = state.value_or(TrayMenuState{});
  std::vector<TrayMenuEntry> work;
  // n stays the full count for the submenu's title and the overflow line; six pieces of work show
  // five and 另有 1 项.
  size_t n = s.work.size();
  for (size_t i = 0; i < n && i < 5; ++i)
    work.push_back(item(tray_menu_label(s.work[i].title), TrayCommand{K::Activity, s.work[i].key, {}}));
  if (n == 0) work.push_back(item("现在没有进行中的事", std::nullopt, false));
  if (n >= 6)
    work.push_back(
        item(fill("另有 {} 项", std::to_string(n - 5)), TrayCommand{K::Activity, std::nullopt, {}}));
  work.push_back(separator());
  work.push_back(item("打开任务…", TrayCommand{K::Activity, std::nullopt, {}}));

  std::vector<TrayMenuEntry> recent;
  if (std::holds_alternative<RecentLoading>(s.recent)) {
    recent.push_back(item("正在读…", std::nullopt, false));
  } else if (std::holds_alternative<RecentFailed>(s.recent)) {
    recent.push_back(item("无法读取", std::nullopt, false));
  } else {
    const auto& list = std::get<std::vector<TrayRecentEntry>>(s.recent);
    for (size_t i = 0; i < list.size() && i < 5; ++i)
      recent.push_back(
          item(tray_menu_label(list[i].title), TrayCommand{K::Recent, std::nullopt, list[i].path}));
    if (list.empty()) recent.push_back(item("还没有", std::nullopt, false));
  }

  return {item("转换剪贴板", TrayCommand{K::Clipboard, std::nullopt, {}}),
          item("导入文件…", TrayCommand{K::Import, std::nullopt, {}}),
          separator(),
          {TrayMenuEntry::Kind::Submenu, n ? fill("进行中 {} 项", std::to_string(n)) : "进行中", std::nullopt,
           true, std::move(work)},
          {TrayMenuEntry::Kind::Submenu, "最近进库", std::nullopt, true, std::move(recent)},
          separator(),
          item("打开 varo", TrayCommand{K::Open, std::nullopt, {}}),
          item(tray_update_text(u), TrayCommand{K::Update, std::nullopt, {}}),
          item("退出 varo", TrayCommand{K::Quit, std::nullopt, {}})};
}

// Five rows a page matches the menu's limit. tray_recent_read drops rows afterwards, so fewer than
// five may show even when the library holds more.
std::vector<std::string> tray_recent_args(const std::filesystem::path& library) {
  return {"library",    "list", library.string(), "--json", "--sort",  "imported", "--page", "1",
          "--per-page", "5",    "--group",        "none",   "--cached"};
}

std::vector<TrayRecentEntry> tray_recent_read(const std::string& answer) {
  // With exceptions off, text that is not JSON gives a discarded value, which is no object and so
  // ends in the same ReadError.
  json j = json::parse(answer, nullptr, false);
  const json* rows = nullptr;
  if (j.is_object())
    for (const char* k : {"docs"})
      if (j.contains(k) && j[k].is_array()) {
        rows = &j[k];
        break;
      }
  if (!rows) throw records::ReadError("library list 的结果里没有条目");
  std::vector<TrayRecentEntry> out;
  for (const auto& r : *rows) {
    if (!r.is_object()) continue;
    // Only an explicit false drops the row here; a missing or non-boolean has_body counts as
    // having one.
    if (r.contains("has_body") && r["has_body"].is_boolean() && !r["has_body"].get<bool>()) continue;
    std::string title = r.contains("title") && r["title"].is_string() ? r["title"].get<std::string>() : "";
    std::string path = r.contains("path") && r["path"].is_string() ? r["path"].get<std::string>() : "";
    if (title.empty() || path.empty()) continue;
    out.push_back({title, path});
  }
  return out;
}

// Any place but Located cancels a running load and answers with a state to show at once. Located
// cancels the load before it and returns a generation and a token but no state, so the caller has
// nothing new to show until the answer settles.
RecentStart tray_recent_reload(RecentLoads& l, LibraryPlace place) {
  RecentStart s;
  if (place != LibraryPlace::Located) {
    if (l.token) l.token->cancel();
    l.token.reset();
    if (place == LibraryPlace::Locating)
      s.now = RecentLoading{};
    else if (place == LibraryPlace::Failed)
      s.now = RecentFailed{};
    else
      s.now = std::vector<TrayRecentEntry>{};
    return s;
  }
  if (l.token) l.token->cancel();
  l.token = cli::new_token();
  s.generation = ++l.generation;
  s.token = l.token;
  return s;
}

RecentSettled tray_recent_settle(RecentLoads& l, uint64_t g, const RecentState& shown,
                                 const std::variant<std::vector<TrayRecentEntry>, std::string>& r) {
  RecentSettled out;
  // An overtaken answer returns before the token is touched, because l.token now belongs to the
  // newer load. With the generation at 2, an answer for 1 changes nothing and logs nothing.
  if (g != l.generation) return out;
  if (l.token) l.token->cancel();
  l.token.reset();
  if (const auto* list = std::get_if<std::vector<TrayRecentEntry>>(&r)) {
    out.state = RecentState{*list};
    return out;
  }
  out.log = "最近进库问不到：" + std::get<std::string>(r);
  // A list already shown stays.
  if (!std::holds_alternative<std::vector<TrayRecentEntry>>(shown)) out.state = RecentState{RecentFailed{}};
  return out;
}

}  // namespace varo_desktop::tray
