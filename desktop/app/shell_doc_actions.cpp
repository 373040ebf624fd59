// The Document page's 导出, 加工 and 更多 menus: what they offer of the open
// material, and the `varo tools` runs their items start.
#include <QClipboard>
#include <QGuiApplication>
#include <QVariantList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <variant>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"
#include "desktop/cli/run.h"
#include "desktop/document/aside.h"
#include "desktop/document/doc_page.h"
#include "desktop/shell/view/lint_profile.h"
#include "desktop/shell/view/menus.h"
#include "desktop/shell/view/popups.h"
#include "desktop/system_open.h"

namespace varo_desktop {

namespace da = shell::doc_actions;
namespace fs = std::filesystem;

void ShellWindow::doc_row_load() {
  if (!library_ || biblio_.path.empty()) return;
  fs::path body = biblio_.path, docs = *library_ / "docs";
  fs::path folder = body.parent_path().lexically_relative(docs);
  if (folder.empty() || *folder.begin() == "..") return;  // not a material of this library
  uint64_t gen = ++row_gen_;
  engine_run({"library", "list", library_->string(), "--folder", folder.generic_string(), "--per-page",
              "2000", "--json"},
             30, [this, gen, body, docs](std::optional<std::string> a, std::string) {
               if (gen != row_gen_ || !a) return;  // without the row the menus go by the body alone
               auto v = nlohmann::json::parse(*a, nullptr, false);
               if (!v.is_object() || !v.contains("docs") || !v["docs"].is_array()) return;
               for (const auto& row : v["docs"]) {
                 try {
                   auto d = records::doc_read(row);
                   if ((docs / d.path).lexically_normal() != body.lexically_normal()) continue;
                   open_row_ = d;
                   document_model_->set_row(std::move(d));
                   publish_doc_actions();
                   return;
                 } catch (const std::exception&) {
                   // A row that does not read is not the one looked for.
                 }
               }
             });
}

void ShellWindow::document_items_gone(const std::vector<shell::view::DocRef>& items) {
  for (const auto& r : items)
    if (material_file(r.path.string()).lexically_normal() == fs::path(biblio_.path).lexically_normal()) {
      go_back();  // nothing left to show here
      return;
    }
}

void ShellWindow::export_styles_reload(std::optional<shell::doc::OpenedRecord> opened) {
  uint64_t gen = ++export_styles_gen_;
  pool_then<std::variant<std::string, cli::RunFailure>>(
      this,
      [opened]() -> std::variant<std::string, cli::RunFailure> {
        auto r = cli::cli_run_json_full({"prefs", "list", "--json"}, 30, cli::new_token());
        // Then the library hears of the opening (for 最近打开), whether or
        // not the list came; a failure only leaves that order as it was.
        if (opened) {
          auto o = cli::recent_open_record(opened->library, opened->document, cli::new_token());
          if (!o.ok())
            std::fprintf(stderr, "记「最近打开」没成功：%s\n", cli::run_error_detail(o.error()).c_str());
        }
        if (!r.ok()) return r.error();
        return r.value().json;
      },
      [this, gen](const std::variant<std::string, cli::RunFailure>& r) {
        if (gen != export_styles_gen_) return;
        try {
          if (const auto* f = std::get_if<cli::RunFailure>(&r)) throw std::runtime_error(failure_text(*f));
          export_style_list_ = shell::export_styles_read(std::get<std::string>(r));
          publish_doc_actions();
        } catch (const std::exception& e) {
          // The menu keeps the styles it had; the built-in default still exports.
          std::fprintf(stderr, "导出样式没列出来：%s\n", e.what());
        }
      });
}

bool ShellWindow::exporting_now() {
  if (!s_.open_doc) return false;
  auto* e = exports_.find(*s_.open_doc);
  return e && !e->outcome;
}

void ShellWindow::doc_version_shown(std::optional<fs::path> version) {
  shown_version_ = std::move(version);
  publish_doc_actions();
}

da::DocFacts ShellWindow::doc_facts() const {
  if (open_row_) {
    da::DocFacts d = da::doc_facts_of(*open_row_);
    if (d.type.empty() && biblio_.load == shell::biblio::State::Load::Loaded) d.type = biblio_.record.type;
    return d;
  }
  da::DocFacts d;
  d.has_body = document_model_->state() == "loaded" && document_model_->count() > 0;
  std::string fm = document_model_->front_matter();
  std::string source = document::front_value(fm, "source");
  if (source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0) d.source = "web";
  for (const char* ext : {".mp3", ".m4a", ".wav", ".flac", ".ogg", ".aac"})
    if (source.size() > 4 &&
        source.compare(source.size() - std::string(ext).size(), std::string::npos, ext) == 0)
      d.source = "audio";
  if (biblio_.load == shell::biblio::State::Load::Loaded) d.type = biblio_.record.type;
  // The layout-optimised versions sit beside the body.
  std::error_code ec;
  fs::path body = biblio_.path;
  if (!body.empty())
    for (const auto& e : fs::directory_iterator(body.parent_path(), ec))
      if (shell::view::lint_profile_of(e.path()) && e.path().extension() == ".md")
        d.lint_sidecars.push_back(e.path());
  return d;
}

void ShellWindow::publish_doc_actions() {
  if (!w_) return;
  pages_publish();  // 对照原件 follows the library row
  da::DocFacts d = doc_facts();
  const std::string& path = biblio_.path;
  QVariantMap m;
  bool exporting = exporting_now();
  bool processing = processing_.count(path) > 0;
  if (auto r = da::export_refusal(d, exporting)) {
    m["exportRefusal"] = q(*r);
    // The menu still opens: the reason, then what it would offer, greyed.
    m["exportUnavailable"] = entries_variant(shell::view::export_menu_unavailable(*r));
  }
  auto prefs = store_ ? store_->prefs() : prefs::DesktopPrefs{};
  auto menu =
      da::export_menu_model(export_style_list_, prefs.export_last, prefs.export_styles, {0, 1, 2, 3, 4, 5});
  if (menu.last)
    m["exportLast"] = QVariantMap{{"label", q(da::shortcut_label(*menu.last))},
                                  {"format", menu.last->format},
                                  {"style", q(menu.last->style_key.value_or(""))},
                                  {"id", "doc-export-last"}};
  // One entry per format; a format with styles is a submenu of its groups.
  QVariantList entries;
  for (const auto& e : menu.entries) {
    std::string id = std::string("doc-export-") + da::export_target(e.format);
    QVariantList styles;
    for (size_t g = 0; g < e.groups.size(); ++g)
      for (size_t i = 0; i < e.groups[g].size(); ++i) {
        const auto& s = e.groups[g][i];
        bool checked = e.chosen ? *e.chosen == s.key : s.key.empty();
        styles << QVariantMap{{"name", q(s.name)},
                              {"style", q(s.key)},
                              {"checked", checked},
                              {"groupStart", g > 0 && i == 0},
                              {"id", q(id + "-" + (s.key.empty() ? std::string("default") : s.key))}};
      }
    entries << QVariantMap{
        {"label", q(da::export_label(e.format))}, {"format", e.format}, {"id", q(id)}, {"styles", styles}};
  }
  m["exportEntries"] = entries;
  if (auto r = da::process_refusal(d, processing || exporting))
    m["processRefusal"] = q(*r == da::kBusyText ? doc_busy_text() : *r);
  if (auto r = da::layout_refusal(d)) m["layoutRefusal"] = q(*r);
  QVariantList profiles;
  for (uint8_t p : da::profile_list(da::default_profile(process_profile_, d, prefs.lint_preset)))
    profiles << QVariantMap{{"code", p}, {"label", q(da::profile_label(p))}};
  m["profiles"] = profiles;
  m["reconvertOffered"] = open_row_ && da::reconvert_offered(d);
  m["reconvertBlocked"] = d.converting || processing;
  m["processing"] = processing;
  m["hasPath"] = !path.empty();
  m["hasRow"] = open_row_.has_value();
  m["hasBody"] = d.has_body;
  m["converting"] = d.converting;
  m["writer"] = prefs.writer_installed;
  QVariantList versions;
  static const std::vector<records::Sidecar> kNone;
  const auto& sidecars = open_row_ ? open_row_->sidecars : kNone;
  int n = 0;
  for (const auto& c : da::version_chips(sidecars, shown_version_))
    versions << QVariantMap{
        {"id", q(c.id)}, {"label", q(c.label)}, {"note", q(c.note)}, {"current", c.current}, {"index", n++}};
  m["versions"] = d.has_body && !sidecars.empty() ? versions : QVariantList{};
  if (open_row_ && !open_row_->has_body) {
    // No body: the page says why and offers what can bring one.
    using A = document::EmptyAction;
    auto action = document::doc_empty_action(*open_row_);
    QVariantMap e{{"message", q(document::doc_empty_message(*open_row_))}};
    if (action == A::Reconvert) e["id"] = "doc-empty-reconvert", e["label"] = "重新转换…";
    if (action == A::ImportAfterFailure || action == A::ImportNeverConverted)
      e["id"] = "doc-empty-import", e["label"] = "选原件导入…";
    m["empty"] = e;
  }
  m["versionLabel"] = q(da::shown_version_label(sidecars, shown_version_).value_or(""));
  w_->setProperty("docActions", m);
  publish_doc_path();
}

void ShellWindow::doc_process(uint8_t profile) {
  da::DocFacts d = doc_facts();
  const std::string path = biblio_.path;
  if (path.empty() || !d.has_body || processing_.count(path) || exporting_now()) return;
  // Another job holds the document: an AI run, a make job, a batch.
  if (batch_doc_in_use(path) ||
      (batch_ && shell::batch_busy(*batch_) &&
       std::any_of(batch_->inputs.begin(), batch_->inputs.end(),
                   [&](const auto& in) { return feeder::path_equal(in.first, path); })))
    return;
  if (s_.tidying || s_.tidy_pending || tidy_busy_ || location_busy_) {
    if (hooks_.notice) hooks_.notice("库正在整理，整理完再试。");
    return;
  }
  // Nor while another job works on one of its versions.
  if (open_row_) {
    std::vector<std::string> sidecars;
    for (const auto& sc : open_row_->sidecars) sidecars.push_back(material_file(sc.path.string()).string());
    std::optional<std::string> ai_running;
    if (ai_panel_ && ai_panel::ai_busy(*ai_panel_)) ai_running = ai_panel_->path;
    if (shell::make::doc_family_busy(s_.make, ai_running, material_file(open_row_->path.string()).string(),
                                     sidecars))
      return;
  }
  if (profile != 255) {
    process_profile_ = profile;
    if (store_) prefs::set_lint_preset(*store_, profile);
  }
  // The same run as for picked materials: it is not started over a copy
  // that is there, and its settle shows the new version here.
  process_material_start(path, profile);
  publish_doc_actions();
}

bool ShellWindow::doc_actions_act(const std::string& id, const std::string& arg) {
  if (id == "doc-export-go" && store_) {
    // The export itself is the export flow's; 按上次 remembers what the page
    // chose (its HTML and WeChat exports excepted).
    auto nl = arg.find('\n');
    int format = std::atoi(arg.substr(0, nl).c_str());
    std::optional<std::string> style;
    if (nl != std::string::npos && nl + 1 < arg.size()) style = arg.substr(nl + 1);
    if (format >= 0 && format < 6 && format != 3 && format != 4 && !biblio_.path.empty() &&
        !da::export_refusal(doc_facts(), exporting_now()))
      store_->update_prefs([format, style](prefs::DesktopPrefs& p) { p.remember_export(format, style); });
    return false;
  }
  if (id == "doc-process-go") {
    try {
      doc_process(static_cast<uint8_t>(std::stoi(arg)));
    } catch (const std::exception&) {
      // Not a profile number: nothing to run.
    }
    return true;
  }
  if (id == "sidecar-trash") return version_trash(arg);
  if (id == "sidecar-go" || id == "sidecar-reveal") {
    // The index of a chip: 0 the body, then the versions in stored order.
    size_t i = 0;
    try {
      i = std::stoul(arg);
    } catch (const std::exception&) {
      return true;
    }
    auto chips =
        da::version_chips(open_row_ ? open_row_->sidecars : std::vector<records::Sidecar>{}, shown_version_);
    if (i >= chips.size()) return true;
    const auto& c = chips[i];
    fs::path file = c.path.empty() ? fs::path(biblio_.path) : c.path;
    if (id == "sidecar-reveal" || c.outside) {
      Action how = id == "sidecar-reveal" ? Action::Reveal : Action::Open;
      pool_then<HandOffResult>(
          this, [file, how] { return system_open_run(file, how); },
          [this, file, how](const HandOffResult& r) {
            if (auto f = system_open_failure_text(file, how, r); f && hooks_.notice) hooks_.notice(f->second);
          });
      return true;
    }
    if (c.path.empty()) return document_act("doc-version-back", "");
    if (shown_version_ && same_path(*shown_version_, c.path)) return true;  // shown already
    if (!w_->property("docVersion").toBool()) w_->setProperty("docVersionBody", q(biblio_.path));
    w_->setProperty("docVersion", true);
    w_->setProperty("docAllSelected", false);  // a selection belongs to the text it was made in
    document_model_->openVariant(q(c.path.string()));
    doc_version_shown(c.path);
    return true;
  }
  if (id == "doc-empty-import" && open_row_ && library_) {
    if (document::doc_empty_action(*open_row_) == document::EmptyAction::ImportNeverConverted) {
      // The material's own file goes through the Import queue again.
      import_add({q((*library_ / "docs" / open_row_->path).string())});
      go_to(Page::Import);
    } else {
      go_to(Page::Import);
      pick_inputs(false);
    }
    return true;
  }
  if (id == "doc-empty-reconvert" && open_row_ && library_) {
    // The same question, price and outcomes as from the Materials page.
    reconvert_open(*open_row_, shell::view::reconvert_request(*open_row_));
    return true;
  }
  if (id == "doc-more-trash") {
    // The operations dialog of the Materials page asks first and runs it.
    if (!open_row_) return true;
    ops_open_items("trash", {shell::view::doc_ref_from_row(*open_row_)}, false);
    publish_pick();
    return true;
  }
  if (id == "doc-more-writer" || id == "doc-more-rename" || id == "doc-more-move") {
    // The Materials item menu's own operations, for the open material's row.
    if (!open_row_) return true;
    menu_doc_ = *open_row_;
    act(q("menu-" + id.substr(std::string("doc-more-").size())), {});
    return true;
  }
  if (id == "doc-more-copy-path") {
    if (biblio_.path.empty()) return true;
    QGuiApplication::clipboard()->setText(q(biblio_.path));
    if (hooks_.notice) hooks_.notice("已复制路径");
    return true;
  }
  if (id == "doc-more-open" || id == "doc-more-reveal") {
    if (biblio_.path.empty()) return true;
    Action how = id == "doc-more-open" ? Action::Open : Action::Reveal;
    fs::path file = biblio_.path;
    pool_then<HandOffResult>(
        this, [file, how] { return system_open_run(file, how); },
        [this, file, how](const HandOffResult& r) {
          if (auto f = system_open_failure_text(file, how, r); f && hooks_.notice) hooks_.notice(f->second);
        });
    return true;
  }
  if (id == "doc-more-cite") {
    biblio_cite();
    return true;
  }
  return false;
}

}  // namespace varo_desktop
