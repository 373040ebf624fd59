/*
 * Answers the `config` actions, most of which share one shape: save what the arguments ask for,
 * load the configuration again and print what is now in force. Called without a change, such an
 * action is therefore a plain query. The entry function bundles arguments, streams and output mode
 * into one struct and picks the action by its word; settings are written through one small helper.
 * The `csl` actions also manage the folder of the user's own citation styles, and `list` is handed
 * on to the cloud module. A word with no branch ends in the usage error.
 */
#include "cli/prefs/config_command.h"

#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "cli/prefs/prefs_cloud.h"
#include "core/config/app_config.h"
#include "core/config/config_file.h"
#include "core/export/cli_text.h"
#include "core/items/text_util.h"
#include "core/library/cite/cite.h"
#include "core/library/cite/kiv_formatter.h"
#include "core/paths/paths.h"
#include "core/prefs/hotword_store.h"
#include "core/prefs/pref_errors.h"
#include "core/prefs/pref_store.h"
#include "core/prefs/pref_text.h"
#include "libs/kiv-cite/cite.h"

namespace varo::cli {

namespace fs = std::filesystem;
namespace kc = kiv::cite;
using json = nlohmann::json;
using namespace varo::prefs;

namespace {

const char* const kWarn = "\033[33m⚠\033[0m";

// Holds references, so it must not outlive the command line and the dispatch environment it was
// built from.
struct Io {
  const CommandArgs& a;
  std::ostream& out;
  std::ostream& err;
  bool json;
};

// A path as JSON text; a path that is not valid UTF-8 cannot be written.
json path_json_value(const std::optional<fs::path>& p) {
  if (!p) return nullptr;
  std::string s = p->string();
  try {
    // Storing the string checks nothing; only `dump` does. The trial dump turns a bad path into an
    // error that names it, before any output is written.
    json v = s;
    (void)v.dump();  // refuses text that is not UTF-8
    return v;
  } catch (const std::exception&) {
    throw Error(fmt::format("路径不是合法 UTF-8，无法以 JSON 输出：{}", s));
  }
}

// The callback edits the configuration in place; the actions load it afresh afterwards instead of
// keeping a copy from here.
void change(const std::function<void(AppConfig&)>& f) { config_update(active_profile_name(), f); }

int export_dir(const Io& io) {
  if (auto folder = io.a.get("folder")) {
    fs::path p = exporting::expand_tilde(*folder);
    std::error_code ec;
    // Makes the path absolute and resolves links and dot parts, so the saved folder does not
    // depend on where the command ran: ../out given in /home/u/work is saved as /home/u/out when
    // no links are involved.
    fs::path abs = fs::weakly_canonical(fs::absolute(p, ec), ec);
    // `weakly_canonical` accepts paths that do not exist, so this test is what refuses them. The
    // folder is not created.
    if (ec || !fs::is_directory(abs, ec)) throw Error(fmt::format("{} 不是已有的文件夹", p.string()));
    change([&](AppConfig& c) { c.export_.dir = abs; });
  } else if (io.a.flag("default")) {
    change([](AppConfig& c) { c.export_.dir.reset(); });
  }
  AppConfig cfg = app_config_load();
  fs::path dir = export_dir_of(cfg);
  // `is_default` says that no folder is saved, not that the paths are equal: choosing the default
  // folder by its path gives false.
  if (io.json)
    io.out << json{{"export_dir", path_json_value(dir)}, {"is_default", !cfg.export_.dir.has_value()}}.dump()
           << "\n";
  else
    io.out << dir.string() << "\n";
  return 0;
}

// The saved hot-word list a stored slug names; none when it is gone or
// cannot be read.
std::optional<HotwordLibrary> transcribe_hotwords_resolve(const std::optional<std::string>& slug) {
  if (!slug || slug->empty()) return std::nullopt;
  try {
    auto store = prefs_store_open();
    return hotwords_load(store.hotwords().folder, *slug).table;
  } catch (const Error&) {
    return std::nullopt;
  }
}

int transcribe_hotwords(const Io& io) {
  // `--off` is tested first and wins over a handle.
  if (io.a.flag("off")) {
    change([](AppConfig& c) { c.transcribe.hotwords.reset(); });
  } else if (auto handle = io.a.get("handle")) {
    PrefStore store = prefs_store_open();
    auto found = pref_find(store, PrefKind::Hotwords, *handle);
    if (!found) {
      std::string text;
      // Composing the full message can itself fail with an Error; the short text then takes its
      // place, so the user still gets the not-found answer.
      try {
        text = pref_not_found_text(store, PrefKind::Hotwords, *handle);
      } catch (const Error&) {
        text = fmt::format("没找到本机热词表「{}」", trim_unicode(*handle));
      }
      throw pref_error(kNotFound, text);
    }
    HotwordLibrary t = hotwords_open(store.hotwords(), found->slug);
    // An empty list is refused before anything is saved, so the earlier choice stays.
    if (t.entries.empty())
      throw pref_error(kBadInput,
                       fmt::format("本机热词表「{}」里一个词都没有，先在偏好里加几个词再选它", t.name));
    // One term within the length limit is enough. If all are too long the list is still saved,
    // with just a warning, unlike an empty list.
    bool usable = false;
    for (const auto& e : t.entries)
      if (char_count(e.term) <= kTermTranscribeChars) usable = true;
    if (!usable)
      io.err << kWarn << " "
             << fmt::format("热词表「{}」里的词都超过 {} 个字，这次不带热词", t.name, kTermTranscribeChars)
             << "\n";
    // Saves the slug of the list that was found, not the handle as typed.
    change([&](AppConfig& c) { c.transcribe.hotwords = found->slug; });
  }
  AppConfig cfg = app_config_load();
  // A saved slug whose list is gone or unreadable prints as no list, though the setting itself
  // stays. A list found here implies a saved slug, which is why the JSON branch can dereference
  // it.
  auto t = transcribe_hotwords_resolve(cfg.transcribe.hotwords);
  if (io.json)
    io.out << json{{"hotwords",
                    t ? json{{"name", t->name}, {"slug", *cfg.transcribe.hotwords}} : json(nullptr)}}
                  .dump()
           << "\n";
  else
    io.out << (t ? fmt::format("转录时用热词表「{}」", t->name) : std::string("转录时不用热词表")) << "\n";
  return 0;
}

int original(const Io& io) {
  if (auto mode = io.a.get("mode"))
    change([&](AppConfig& c) {
      // Any mode word other than "reference" is saved as Copy.
      c.convert.original = *mode == "reference" ? OriginalMode::Reference : OriginalMode::Copy;
    });
  bool copy = app_config_load().convert.original == OriginalMode::Copy;
  if (io.json)
    io.out << json{{"original", copy ? "copy" : "reference"}}.dump() << "\n";
  else
    io.out << (copy ? "进库时复制一份原件（网页存抓取时的快照）" : "进库时只记原件路径，不复制") << "\n";
  return 0;
}

std::string style_source(const library::StyleEntry& e) {
  // Tested first, so a user's own style counts as custom even when its id is also that of a
  // built-in one.
  if (e.custom) return "custom";
  if (kc::builtin_style_by_name(e.id) || library::gbt_alias_test(e.id) != 2) return "builtin";
  return "catalog";
}

json cite_style_json(const library::StyleEntry& e) {
  return json{{"id", e.id}, {"name", e.name}, {"source", style_source(e)}};
}

// The configured style, or APA 7th edition with a warning when it cannot be
// used.
library::ResolvedStyle cite_style_load(const std::optional<std::string>& id, std::ostream& err) {
  auto& f = library::kiv_formatter();
  fs::path dir = library::custom_styles_dir();
  try {
    // No saved style means APA without a warning; the warning is kept for a saved style that fails
    // to load.
    return library::style_by_name_in(f, dir, id.value_or("apa"));
  } catch (const Error& e) {
    err << fmt::format("⚠️  设置里的引用样式用不了（{}），按默认 APA 第 7 版\n",
                       e.alternate());
    // Outside the try block, so a failure to load APA as well reaches the caller. The saved
    // setting is not changed by the fallback.
    return library::style_by_name_in(f, dir, "apa");
  }
}

int cite(const Io& io) {
  std::optional<std::string> style;
  if (auto s = io.a.get("style")) {
    style = trim_unicode(*s);
    // Compared in lower case, so a name ending in .CSL is refused too.
    if (ascii_lower(*style).ends_with(".csl"))
      throw Error(fmt::format("设置里不收 .csl 文件路径：先 `varo config csl add {}`，再用它的标识", *style));
  }
  // The outer optional says whether a locale was given, the inner one what to save; an empty inner
  // value means following the item's language.
  std::optional<std::optional<std::string>> locale;
  if (auto l = io.a.get("locale")) locale = library::cite_locale_parse(trim_unicode(*l));
  bool any = style || locale || io.a.flag("reset") || io.a.has("copy_html") || io.a.has("urls");
  if (any) {
    std::optional<std::string> style_id;
    if (style) {
      auto& f = library::kiv_formatter();
      // Resolved before the update starts, so an unknown name fails with nothing saved. What gets
      // saved is the id of the style found, not the text typed.
      style_id = library::style_by_name_in(f, library::custom_styles_dir(), *style).entry.id;
    }
    change([&](AppConfig& c) {
      // Clears the style alone, not the locale or the two switches. It runs before the new style
      // is set, so giving both ends with the new style.
      if (io.a.flag("reset")) c.cite.style.reset();
      if (style_id) {
        c.cite.style = *style_id;
        library::cite_recent_push(c.cite.recent, *style_id);
      }
      if (locale) c.cite.locale = *locale;
      // Only "true" switches this on; any other value switches it off.
      if (io.a.has("copy_html")) c.cite.copy_html = io.a.get("copy_html") == "true";
      if (io.a.has("urls")) c.cite.include_urls = io.a.get("urls") == "true";
    });
  }
  AppConfig cfg = app_config_load();
  // Prints the style that is really used: with an unusable saved style that is APA, and the
  // warning goes to the error stream.
  auto loaded = cite_style_load(cfg.cite.style, io.err);
  if (io.json) {
    io.out << json{{"copy_html", cfg.cite.copy_html},
                   {"include_urls", cfg.cite.include_urls},
                   {"locale", cfg.cite.locale ? json(*cfg.cite.locale) : json(nullptr)},
                   {"style", cite_style_json(loaded.entry)}}
                  .dump()
           << "\n";
    return 0;
  }
  io.out << fmt::format("引用样式：{}\n", loaded.entry.name);
  io.out << fmt::format("术语语种：{}\n", cfg.cite.locale.value_or("跟随素材语言"));
  io.out << fmt::format("复制为：{}\n", cfg.cite.copy_html ? "HTML 源码" : "纯文本与富文本");
  io.out << fmt::format("纸质文章写网址：{}\n", cfg.cite.include_urls ? "写" : "不写");
  return 0;
}

// Serves two cases of removal: no such style at the start, and a file that disappeared before it
// could be deleted.
Error csl_not_found(const std::string& id) {
  struct NotFound {
    std::string text;
    std::string message() const { return text; }
    const char* code() const { return "not_found"; }
  };
  return Error::of(NotFound{fmt::format("没有叫「{}」的自备样式", id)});
}

int csl(const Io& io) {
  // The first path word is "csl" and the second the action; a bare `config csl` gives an empty
  // action and falls through to the usage error.
  const std::string action = io.a.path.size() > 1 ? io.a.path[1] : "";
  auto& f = library::kiv_formatter();
  fs::path dir = library::custom_styles_dir();
  if (action == "list") {
    AppConfig cfg = app_config_load();
    // Taken after the fallback, so the mark sits on APA when the saved style cannot be used.
    std::string selected = cite_style_load(cfg.cite.style, io.err).entry.id;
    std::vector<std::string> warnings;
    auto styles = library::cite_styles_load_custom(f, dir, &warnings);
    // Sent to the error stream, so that JSON on the output stays a single object.
    for (const auto& w : warnings) io.err << w << "\n";
    if (io.json) {
      json arr = json::array();
      for (const auto& s : styles)
        arr.push_back(json{{"group", s.custom ? json(nullptr) : json(s.group.value_or(""))},
                           {"id", s.id},
                           {"name", s.name},
                           {"selected", s.id == selected},
                           {"source", style_source(s)}});
      io.out << json{{"styles", arr}}.dump() << "\n";
      return 0;
    }
    for (const auto& s : styles)
      io.out << fmt::format("{} {:<26} {}（{}）\n", s.id == selected ? "●" : " ", s.id, s.name,
                            s.custom ? std::string("自备") : s.group.value_or(""));
    return 0;
  }
  if (action == "add") {
    fs::path p = exporting::expand_tilde(io.a.get("path").value_or(""));
    // The check comes before the store, so a file it refuses with an error never reaches the
    // styles folder.
    auto accepted = library::cite_style_check(f, p);
    auto entry = library::custom_style_store(dir, accepted);
    if (io.json)
      io.out << cite_style_json(entry).dump() << "\n";
    else
      io.out << fmt::format("已加：{}（标识 {}）\n", entry.name, entry.id);
    return 0;
  }
  if (action == "rm") {
    std::string id = trim_unicode(io.a.get("id").value_or(""));
    fs::path file = dir / (id + ".csl");
    std::error_code ec;
    // The id becomes part of a path, so it must pass the name test as well as lead to a regular
    // file. Both failures get the same answer.
    if (!library::custom_style_name_ok(id) || !fs::is_regular_file(file, ec)) throw csl_not_found(id);
    change([&](AppConfig& c) {
      // The style in use is unset along with its file, or later runs would warn about a style that
      // no longer exists. With no saved style the comparison is simply false.
      if (c.cite.style == id) c.cite.style.reset();
      std::error_code rc;
      if (!fs::remove(file, rc)) {
        // `remove` returns false without an error when the file is already gone, which counts as
        // not found; a real error is reported with the path.
        if (!rc) throw csl_not_found(id);
        throw Error::of(IoError::from(rc)).wrap(fmt::format("删不掉 {}", file.string()));
      }
    });
    if (io.json)
      io.out << json{{"id", id}, {"removed", true}}.dump() << "\n";
    else
      io.out << fmt::format("已删：{}\n", id);
    return 0;
  }
  return unknown_action(io.err, {"config", "csl", action});
}

int config_command(Cli& cli, const DispatchEnv& env) {
  const CommandArgs& a = cli.command->args;
  Io io{a, env.out ? *env.out : std::cout, env.err ? *env.err : std::cerr,
        cli.json_anywhere || a.flag("json")};
  const std::string sub = a.sub();
  if (sub == "export-dir") return export_dir(io);
  if (sub == "transcribe-hotwords") return transcribe_hotwords(io);
  if (sub == "original") return original(io);
  if (sub == "cite") return cite(io);
  if (sub == "csl") return csl(io);
  // Gets just the tool and the output stream; the JSON flag is not passed on.
  if (sub == "list") return config_list_cloud(a.get("tool"), io.out);
  return unknown_action(io.err, {"config", sub});
}

}  // namespace

void config_install() { set_command_handler(CommandKind::Config, config_command); }

}  // namespace varo::cli
