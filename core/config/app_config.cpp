#include "core/config/app_config.h"

#include <fmt/format.h>

#include <toml++/toml.h>

#include "core/config/toml_text.h"
#include "core/error/builders.h"
#include "core/error/kinds.h"
#include "core/paths/paths.h"
#include "core/text/utf8.h"
#include "libs/platform/env.h"

namespace varo {
namespace fs = std::filesystem;

namespace {

// A value of the wrong type is reported like a parse error.
struct ConfigTypeError {
  std::string text;
  std::string message() const { return text; }
};
[[noreturn]] void bad(const std::string& section, const std::string& key, const char* want) {
  throw config_format_error(
      Error::of(ConfigTypeError{fmt::format("[{}].{} 的值应为{}", section, key, want)}));
}

const toml::table* section_of(const toml::table& root, const char* name) {
  const toml::node* n = root.get(name);
  if (!n) return nullptr;
  if (!n->is_table()) bad(name, "", "表");
  return n->as_table();
}

std::optional<std::string> opt_string(const toml::table* t, const char* sec, const char* key) {
  if (!t) return std::nullopt;
  const toml::node* n = t->get(key);
  if (!n) return std::nullopt;
  if (!n->is_string()) bad(sec, key, "字符串");
  return n->as_string()->get();
}
std::optional<int64_t> opt_int(const toml::table* t, const char* sec, const char* key) {
  if (!t) return std::nullopt;
  const toml::node* n = t->get(key);
  if (!n) return std::nullopt;
  if (!n->is_integer()) bad(sec, key, "整数");
  return n->as_integer()->get();
}
bool get_bool(const toml::table* t, const char* sec, const char* key, bool dflt) {
  if (!t) return dflt;
  const toml::node* n = t->get(key);
  if (!n) return dflt;
  if (!n->is_boolean()) bad(sec, key, "true 或 false");
  return n->as_boolean()->get();
}

std::string path_text(const fs::path& p) {
  std::string s = p.string();
  if (!is_valid_utf8(s)) throw Error(fmt::format("路径不是合法 UTF-8：{}", s)).wrap("序列化配置失败");
  return s;
}

}  // namespace

AppConfig app_config_parse(const std::string& text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    throw config_format_error(Error(fmt::format("{} (第 {} 行第 {} 列)", e.description(),
                                                e.source().begin.line, e.source().begin.column)));
  }
  AppConfig c;
  if (auto* t = section_of(root, "auth")) {
    c.auth.access_token = opt_string(t, "auth", "access_token");
    c.auth.key_id = opt_string(t, "auth", "key_id");
    c.auth.expires_at = opt_int(t, "auth", "expires_at");
    c.auth.last_rotated_at = opt_int(t, "auth", "last_rotated_at");
  }
  if (auto* t = section_of(root, "local_engine")) {
    const char* s = "local_engine";
    c.local_engine.default_choice = opt_string(t, s, "default");
    c.local_engine.recognize = opt_string(t, s, "recognize");
    c.local_engine.transcribe = opt_string(t, s, "transcribe");
    c.local_engine.url = opt_string(t, s, "url");
    c.local_engine.engine_url = opt_string(t, s, "engine_url");
    c.local_engine.engine_key = opt_string(t, s, "engine_key");
  }
  if (auto* t = section_of(root, "account")) {
    c.account.vault = opt_string(t, "account", "vault");
    if (auto d = opt_string(t, "account", "vault_dir")) c.account.vault_dir = fs::path(*d);
    c.account.legacy_owner = opt_string(t, "account", "legacy_owner");
    if (const toml::node* n = t->get("legacy_pending")) {
      if (!n->is_table()) bad("account", "legacy_pending", "表");
      const toml::table* lp = n->as_table();
      const char* s = "account.legacy_pending";
      LegacyPending p;
      auto profile = opt_string(lp, s, "profile");
      auto docs = opt_int(lp, s, "docs");
      if (!profile) bad(s, "profile", "字符串");
      if (!docs || *docs < 0) bad(s, "docs", "非负整数");
      p.profile = *profile;
      p.docs = static_cast<uint64_t>(*docs);
      p.modified = opt_string(lp, s, "modified");
      c.account.legacy_pending = p;
    }
  }
  if (auto* t = section_of(root, "convert")) {
    if (auto o = opt_string(t, "convert", "original")) {
      if (*o == "copy")
        c.convert.original = OriginalMode::Copy;
      else if (*o == "reference")
        c.convert.original = OriginalMode::Reference;
      else
        bad("convert", "original", "\"copy\" 或 \"reference\"");
    }
  }
  if (auto* t = section_of(root, "cite")) {
    c.cite.style = opt_string(t, "cite", "style");
    c.cite.locale = opt_string(t, "cite", "locale");
    c.cite.copy_html = get_bool(t, "cite", "copy_html", false);
    c.cite.include_urls = get_bool(t, "cite", "include_urls", true);
    if (const toml::node* n = t->get("recent")) {
      if (!n->is_array()) bad("cite", "recent", "字符串数组");
      for (const auto& el : *n->as_array()) {
        if (!el.is_string()) bad("cite", "recent", "字符串数组");
        c.cite.recent.push_back(el.as_string()->get());
      }
    }
  }
  if (auto* t = section_of(root, "export"))
    if (auto d = opt_string(t, "export", "dir")) c.export_.dir = fs::path(*d);
  if (auto* t = section_of(root, "transcribe"))
    c.transcribe.hotwords = opt_string(t, "transcribe", "hotwords");
  if (auto* t = section_of(root, "ai")) {
    if (auto o = opt_string(t, "ai", "orchestration")) {
      if (*o == "auto")
        c.ai.orchestration = Orchestration::Auto;
      else if (*o == "legacy")
        c.ai.orchestration = Orchestration::Legacy;
      else
        bad("ai", "orchestration", "\"auto\" 或 \"legacy\"");
    }
  }
  if (auto* t = section_of(root, "backup")) c.backup.auto_backup = get_bool(t, "backup", "auto", false);
  return c;
}

std::string app_config_serialize(const AppConfig& c) {
  std::string out;
  auto str = [&](const char* key, const std::optional<std::string>& v) {
    if (v) out += fmt::format("{} = {}\n", key, toml_quote(*v));
  };
  auto num = [&](const char* key, const std::optional<int64_t>& v) {
    if (v) out += fmt::format("{} = {}\n", key, *v);
  };
  out += "[auth]\n";
  str("access_token", c.auth.access_token);
  str("key_id", c.auth.key_id);
  num("expires_at", c.auth.expires_at);
  num("last_rotated_at", c.auth.last_rotated_at);
  out += "\n[local_engine]\n";
  str("default", c.local_engine.default_choice);
  str("recognize", c.local_engine.recognize);
  str("transcribe", c.local_engine.transcribe);
  str("url", c.local_engine.url);
  str("engine_url", c.local_engine.engine_url);
  str("engine_key", c.local_engine.engine_key);
  out += "\n[account]\n";
  str("vault", c.account.vault);
  if (c.account.vault_dir)
    out += fmt::format("vault_dir = {}\n", toml_quote(path_text(*c.account.vault_dir)));
  str("legacy_owner", c.account.legacy_owner);
  if (c.account.legacy_pending) {
    const auto& p = *c.account.legacy_pending;
    if (p.docs > static_cast<uint64_t>(INT64_MAX))
      throw Error("docs 超出 TOML 整数范围").wrap("序列化配置失败");
    out += "\n[account.legacy_pending]\n";
    out += fmt::format("profile = {}\ndocs = {}\n", toml_quote(p.profile), p.docs);
    str("modified", p.modified);
  }
  out += fmt::format("\n[convert]\noriginal = \"{}\"\n",
                     c.convert.original == OriginalMode::Copy ? "copy" : "reference");
  out += "\n[cite]\n";
  str("style", c.cite.style);
  str("locale", c.cite.locale);
  out += fmt::format("copy_html = {}\ninclude_urls = {}\n", c.cite.copy_html, c.cite.include_urls);
  if (!c.cite.recent.empty()) {
    out += "recent = [";
    for (size_t i = 0; i < c.cite.recent.size(); ++i) out += (i ? ", " : "") + toml_quote(c.cite.recent[i]);
    out += "]\n";
  }
  out += "\n[export]\n";
  if (c.export_.dir) out += fmt::format("dir = {}\n", toml_quote(path_text(*c.export_.dir)));
  out += "\n[transcribe]\n";
  str("hotwords", c.transcribe.hotwords);
  out += fmt::format("\n[ai]\norchestration = \"{}\"\n",
                     c.ai.orchestration == Orchestration::Auto ? "auto" : "legacy");
  if (c.backup.auto_backup) out += "\n[backup]\nauto = true\n";
  return out;
}

fs::path export_dir_of(const AppConfig& c) {
  if (c.export_.dir) return *c.export_.dir;
  fs::path home = core_user_home();
  // The desktop folder as the user's session names it, when it exists.
  std::error_code ec;
  if (auto xdg = platform::get_env("XDG_DESKTOP_DIR"); xdg && !xdg->empty() && fs::is_directory(*xdg, ec))
    return fs::path(*xdg);
  if (fs::is_directory(home / "Desktop", ec)) return home / "Desktop";
  return home;
}

}  // namespace varo
