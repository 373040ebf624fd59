// The 引用 section of the Settings page: the citation-style picker over
// varo's style lists and searches, applying the chosen style with
// `config cite --style=` and adding a style file with `config csl add`.
#include <QFileDialog>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/cli/live.h"
#include "desktop/records/records.h"
#include "desktop/shell/cite_picker/cite_section.h"

namespace varo_desktop {

namespace cp = shell::cite_picker;

namespace {

// Runs the citation settings as one loop: user actions enter cite_act by id, varo commands run
// through pool_then, their answers are folded into cite_, and publish_cite copies cite_ into
// properties of w_. Changes go through cite_apply or cite_add, and both end in cite_settled, which
// calls cite_load, so what is shown after a change is read back from varo and not assumed. Loads,
// searches and previews each carry a generation number, and an answer whose number is no longer
// the latest is dropped. cite_.applying admits one change at a time.
constexpr uint64_t kCiteSecs = 30;

}  // namespace

void ShellWindow::cite_load() {
  // State 0 means no answer yet, 1 loaded, 2 failed. Once a load has succeeded, a reload leaves
  // the state as it is, so the section does not fall back to 0 while varo runs.
  cite_.state = cite_.loaded ? cite_.state : 0;
  // Overlapping loads are told apart by this number: if loads 4 and 5 are both running, the answer
  // to 4 finds load_gen at 5 and is dropped, whichever finishes first.
  uint64_t g = ++cite_.load_gen;
  pool_then<std::variant<cp::CiteSettings, std::string>>(
      this,
      []() -> std::variant<cp::CiteSettings, std::string> {
        auto token = cli::new_token();
        auto failed = [](const cli::RunError& e) {
          std::fprintf(stderr, "引用设置读不出来：%s\n", cli::run_error_detail(e).c_str());
          return cli::run_error_message(e, 3);
        };
        auto cite = cli::cli_run_json({"config", "cite", "--json"}, kCiteSecs, token);
        if (!cite.ok()) return failed(cite.error());
        auto files = cli::cli_run_json({"config", "csl", "list", "--json"}, kCiteSecs, token);
        if (!files.ok()) return failed(files.error());
        // The first two answers are required, but this one is optional: when it fails, an empty
        // object stands in for it below and the settings still load.
        auto styles = cli::cli_run_json({"cite", "styles", "--json"}, kCiteSecs, token);
        cp::CiteSettings s;
        try {
          auto why = cp::cite_settings_read(s, cite.value().json, files.value().json,
                                            styles.ok() ? styles.value().json : std::string("{}"));
          // A returned reason is not fatal: it is only logged and the settings are used. Only a
          // ReadError turns the whole load into an error message.
          if (why) std::fprintf(stderr, "引用格式的最近与常用读不出来：%s\n", why->c_str());
        } catch (const records::ReadError& e) {
          std::fprintf(stderr, "引用设置读不出来：%s\n", e.what());
          return std::string("可能版本不匹配，请将 varo 更新到最新版");
        }
        return s;
      },
      [this, g](const std::variant<cp::CiteSettings, std::string>& r) {
        if (g != cite_.load_gen) return;
        if (const auto* s = std::get_if<cp::CiteSettings>(&r)) {
          cite_.settings = *s;
          cp::cite_removal_follow(cite_.section, *s);
          cite_.picker = cp::cite_picker_create(*s);
          cite_.loaded = true;
          cite_.state = 1;
          // Does nothing when the example for this style is already running or ready, which is how
          // a change that kept its preview gets through the reload without a second run.
          cite_preview_start(s->style_id);
        } else {
          cite_.state = 2;
          // Settings, picker and loaded stay untouched, so after a failed reload the earlier
          // values are still published beside the error.
          cite_.error = std::get<std::string>(r);
        }
        publish_cite();
      });
}

void ShellWindow::cite_search(const std::string& query) {
  // The same text again (an input's repeated change) asks nothing new.
  if (cite_.picker.last_query == query) return;
  // The running search is cancelled here, and raising search_gen just below also disarms a timer
  // that has not fired yet. Both happen before the query is looked at, so a text that needs no run
  // still stops the one before it.
  if (cite_.search_token) cite_.search_token->cancel();
  cite_.search_token.reset();
  uint64_t g = ++cite_.search_gen;
  if (!cp::cite_set_query(cite_.picker, query)) {
    publish_cite();
    return;
  }
  // Only the text typed last reaches varo.
  QTimer::singleShot(150, this, [this, g, query] {
    // Typing "a" and then "ap" within 150 ms leaves two timers, numbered say 1 and 2. The first
    // finds search_gen at 2 and returns, so only "ap" starts a run.
    if (g != cite_.search_gen) return;
    auto token = cli::new_token();
    cite_.search_token = token;
    pool_then<std::variant<cp::SearchAnswer, std::string>>(
        this,
        [query, token]() -> std::variant<cp::SearchAnswer, std::string> {
          auto r = cli::cli_run_json({"cite", "styles", "--search=" + query, "--json"}, kCiteSecs, token);
          if (!r.ok()) {
            // A cancelled run is the normal result of typing on, so it is not logged.
            if (r.error().kind != cli::RunError::Kind::Cancelled)
              std::fprintf(stderr, "引用格式搜不出来：%s\n", cli::run_error_detail(r.error()).c_str());
            return cli::run_error_message(r.error(), 3);
          }
          try {
            return cp::cite_search_read(r.value().json);
          } catch (const records::ReadError& e) {
            std::fprintf(stderr, "引用格式搜不出来：%s\n", e.what());
            return std::string("可能版本不匹配，请将 varo 更新到最新版");
          }
        },
        [this, g, query](const std::variant<cp::SearchAnswer, std::string>& r) {
          if (g != cite_.search_gen || !cite_.loaded) return;
          // Must come after the generation check: by the time an outdated answer arrives,
          // search_token may belong to a newer search, which would then no longer be cancellable.
          cite_.search_token.reset();
          if (cp::cite_search_apply(cite_.picker, cite_.settings, query, r)) publish_cite();
        });
  });
}

void ShellWindow::cite_preview_start(const std::string& id) {
  auto& pv = cite_.section.preview;
  // A failed example of the same style passes this test, which is what lets cite-preview-retry run
  // it again.
  if (id.empty() || (pv && pv->style_id == id && pv->state != cp::CitePreview::State::Failed)) return;
  // Set to Running before the run starts, so a second call for the same style returns at once.
  // Nothing is published here; both callers publish afterwards.
  pv = cp::CitePreview{id, cp::CitePreview::State::Running, ""};
  uint64_t g = ++cite_.preview_gen;
  pool_then<std::variant<std::string, std::string>>(
      this,
      [id]() -> std::variant<std::string, std::string> {
        auto r = cli::cli_run_json({"item", "cite", "--sample", "--style=" + id, "--json"}, kCiteSecs,
                                   cli::new_token());
        // Both alternatives are std::string, so the type cannot tell success from failure. Index 0
        // is the example and index 1 the error, here and in the callback.
        if (!r.ok())
          return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                        cli::run_error_detail(r.error()));
        try {
          return std::variant<std::string, std::string>(std::in_place_index<0>,
                                                        cp::cite_preview_read(r.value().json));
        } catch (const records::ReadError& e) {
          return std::variant<std::string, std::string>(std::in_place_index<1>, std::string(e.what()));
        }
      },
      [this, g, id](const std::variant<std::string, std::string>& r) {
        auto& pv = cite_.section.preview;
        // The preview may have been reset by a change or replaced by another style's while this
        // run was out, so the number, its presence and its id are all checked before writing
        // through it.
        if (g != cite_.preview_gen || !pv || pv->style_id != id) return;
        if (r.index() == 0) {
          *pv = cp::CitePreview{id, cp::CitePreview::State::Ready, std::get<0>(r)};
        } else {
          std::fprintf(stderr, "引用样式预览排不出来：%s\n", std::get<1>(r).c_str());
          *pv = cp::CitePreview{id, cp::CitePreview::State::Failed, "这份样式排不出示例"};
        }
        publish_cite();
      });
}

void ShellWindow::cite_change(const cp::CiteChange& change) {
  cite_apply(cp::cite_change_args(change), cp::cite_change_keeps_preview(change));
}

void ShellWindow::cite_apply(std::vector<std::string> args, bool keep_preview) {
  // Unlike this, cite_add holds a file that arrives during a change.
  if (cite_.applying) return;  // one change at a time; a second one is dropped
  cite_.applying = true;
  cite_.section.busy = true;
  cite_.section.note.clear();
  cite_.section.remove_pending.reset();
  if (!keep_preview) {
    cite_.section.preview.reset();  // a change makes the example stale
    // Makes the answer of a preview still running count as outdated. The reload in cite_settled
    // starts a new one for the style then in use.
    ++cite_.preview_gen;
  }
  pool_then<std::optional<std::string>>(
      this,
      [args]() -> std::optional<std::string> {
        // Only success or failure matters here; the new values come from the reload.
        auto r = cli::cli_run_json(args, kCiteSecs, cli::new_token());
        if (!r.ok()) {
          std::fprintf(stderr, "引用设置没改成：%s\n", cli::run_error_detail(r.error()).c_str());
          return cli::run_error_message(r.error(), 3);
        }
        return std::nullopt;
      },
      [this](const std::optional<std::string>& failed) { cite_settled(failed); });
}

void ShellWindow::cite_settled(const std::optional<std::string>& failed) {
  cite_.applying = false;
  cite_.section.busy = false;
  if (failed) cite_.section.note = *failed;
  // Reloads after a failure too, because cite_add can fail halfway, with the file added but not
  // selected. cite_load does not touch the note, so the message set above survives it.
  cite_load();
  // The exchange empties the slot before cite_add runs, and applying is already false, so the held
  // file starts now instead of being held again.
  if (auto held = std::exchange(cite_.held_add, std::nullopt)) cite_add(*held);
}

void ShellWindow::cite_add(const std::string& file) {
  if (cite_.applying) {
    // There is one slot: if two files arrive during the same change, the later replaces the
    // earlier.
    cite_.held_add = file;
    return;
  }
  cite_.applying = true;
  cite_.section.busy = true;
  cite_.section.note.clear();
  cite_.section.preview.reset();
  ++cite_.preview_gen;
  pool_then<std::optional<std::string>>(
      this,
      [file]() -> std::optional<std::string> {
        auto token = cli::new_token();
        // The "--" ends the options, so a path that begins with a dash is still read as a file.
        auto added = cli::cli_run_json({"config", "csl", "add", "--json", "--", file}, kCiteSecs, token);
        if (!added.ok()) return cli::run_error_message(added.error(), 3);
        // Parsing with exceptions off yields a discarded value for bad JSON. That is not an
        // object, so the id stays empty and the outcome is reported as added but not selected.
        auto j = nlohmann::json::parse(added.value().json, nullptr, false);
        std::string id = j.is_object() ? j.value("id", "") : "";
        // The added style becomes the one in use.
        auto chosen =
            id.empty() ? cli::Result<cli::Answer>(cli::RunError::shape("没有 id"))
                       : cli::cli_run_json({"config", "cite", "--style=" + id, "--json"}, kCiteSecs, token);
        if (!chosen.ok())
          return "加上了，但没能选中它（" + cli::run_error_message(chosen.error(), 3) +
                 "），在下拉里选一下。";
        return std::nullopt;
      },
      [this](const std::optional<std::string>& failed) { cite_settled(failed); });
}

// Returns false only for an id it does not know. Most branches fall through to the publish_cite at
// the end, so they need only change cite_.
bool ShellWindow::cite_act(const std::string& id, const std::string& arg) {
  if (id == "cite-select") {
    // Opens only once settings have loaded, but an open list can always be closed.
    cite_.open = !cite_.open && cite_.loaded;
  } else if (id == "cite-query") {
    cite_search(arg);
    return true;
  } else if (id == "cite-pick") {
    // The argument is the "at" text from publish_cite: "1 4" means section 1, row 4, both counted
    // from 0.
    auto sp = arg.find(' ');
    size_t section = 0, row = 0;
    try {
      section = std::stoul(arg.substr(0, sp));
      row = std::stoul(arg.substr(sp + 1));
    } catch (const std::exception&) {
      return true;  // not a row of the list
    }
    // Both results are cleared first, so whatever is set after cite_pick_confirm comes from this
    // pick and not an earlier one. If neither is set, the list stays open.
    cite_.picker.shared.picked.clear();
    cite_.picker.shared.add_file_requested = false;
    cp::cite_pick_confirm(cite_.picker, section, row);
    if (cite_.picker.shared.add_file_requested) {
      cite_.open = false;
      QPointer<ShellWindow> self(this);
      auto chosen = [self](const QString& path) {
        if (self && !path.isEmpty()) self->cite_add(path.toStdString());
      };
      if (auto picked = probe_pick_take()) {
        const QString probed = *picked;
        // Runs from the event loop after cite_act has returned, as a dialog's answer would.
        QTimer::singleShot(0, this, [chosen, probed] { chosen(probed); });
      } else {
        auto* d = new QFileDialog(nullptr, "选一个样式文件", QString(), "CSL 样式 (*.csl)");
        // The dialog has no parent to delete it, and open() returns at once, so it has to delete
        // itself when closed.
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->setFileMode(QFileDialog::ExistingFile);
        connect(d, &QFileDialog::fileSelected, this, [chosen](const QString& p) { chosen(p); });
        d->open();
      }
    } else if (!cite_.picker.shared.picked.empty()) {
      cite_.open = false;
      // The style already in use needs no run.
      if (cite_.picker.shared.picked != cite_.settings.style_id)
        cite_change({cp::CiteChange::Kind::Style, cite_.picker.shared.picked});
    }
    // The rows follow the text still in the search box.
    if (!cite_.picker.shared.query.empty()) {
      // Without this reset, cite_search would see the same text as last time and return early.
      cite_.picker.last_query.reset();
      cite_search(cite_.picker.shared.query);
    }
  } else if (id == "cite-retry") {
    cite_load();
  } else if (id == "cite-gbt-numeric" || id == "cite-gbt-author-date") {
    // Switching between numeric and author-date passes on whether the "-en" style is in use now.
    bool western = cite_.settings.style_id == "gbt7714-2025-en";
    cite_change(
        {cp::CiteChange::Kind::Style, cp::cite_gbt_variant_set(id == "cite-gbt-author-date", western)});
  } else if (id == "cite-western") {
    cite_change({cp::CiteChange::Kind::Style, cp::cite_gbt_variant_set(false, arg == "1")});
  } else if (id == "cite-urls") {
    cite_change({cp::CiteChange::Kind::Urls, std::nullopt, arg == "1"});
  } else if (id == "cite-locale") {
    // The menu's entry: a code, or empty for 跟随素材语言.
    std::optional<std::string> code;
    if (!arg.empty()) code = arg;
    // Choosing the entry already in use starts no run; an empty argument equals a setting with no
    // locale.
    if (cite_.loaded && code != cite_.settings.locale) cite_change({cp::CiteChange::Kind::Locale, code});
  } else if (id == "cite-html-on" || id == "cite-html-off") {
    const bool on = id == "cite-html-on";
    if (cite_.loaded && on != cite_.settings.copy_html)
      cite_change({cp::CiteChange::Kind::CopyHtml, std::nullopt, on});
  } else if (id == "cite-preview-retry") {
    cite_preview_start(cite_.settings.style_id);
  } else if (id == "cite-remove") {
    // Only records which style the question is about. The removal waits for cite-remove-yes and
    // uses this recorded id, and any change started through cite_apply withdraws the question.
    if (!cite_.section.busy) cite_.section.remove_pending = cite_.settings.style_id;
  } else if (id == "cite-remove-no") {
    cite_.section.remove_pending.reset();
  } else if (id == "cite-remove-yes") {
    if (!cite_.section.busy && cite_.section.remove_pending) {
      std::string rm = *cite_.section.remove_pending;
      cite_apply({"config", "csl", "rm", "--json", "--", rm});
    }
  } else {
    return false;
  }
  publish_cite();
  return true;
}

void ShellWindow::publish_cite() {
  const auto& p = cite_.picker;
  QVariantList rows;
  for (size_t g = 0; g < p.matched.size(); ++g) {
    // Headings and rows share one flat list, so a list position is not a row number. With two
    // headed groups of two rows, the last entry is at position 5 but its "at" is "1 1".
    if (p.matched[g].heading) rows << QVariantMap{{"head", true}, {"text", q(*p.matched[g].heading)}};
    for (size_t r = 0; r < p.matched[g].rows.size(); ++r) {
      const auto& row = p.matched[g].rows[r];
      bool info = row.value && row.value->kind == cp::CiteRowValue::Kind::Info;
      // The has_value test keeps a row without a value from being marked current.
      rows << QVariantMap{{"head", false},
                          {"id", q("list-item-IndexPath(section: " + std::to_string(g) +
                                   ", row: " + std::to_string(r) + ", column: 0)")},
                          {"at", q(std::to_string(g) + " " + std::to_string(r))},
                          {"text", q(row.label)},
                          {"detail", q(row.detail.value_or(""))},
                          {"info", info},
                          {"current", row.value.has_value() && cp::same_value(row.value, p.shared.current)},
                          {"selected", p.selected && p.selected->first == g && p.selected->second == r}};
    }
  }
  // The view goes through JSON text to turn it into Qt values. Until the first successful load the
  // property is an empty QVariant.
  w_->setProperty(
      "citeSection",
      cite_.loaded ? QJsonDocument::fromJson(QByteArray::fromStdString(
                                                 cp::cite_section_view(cite_.settings, cite_.section).dump()))
                         .toVariant()
                   : QVariant());
  QVariantList locales;
  for (const auto& o : cp::cite_locale_options())
    locales << QVariantMap{{"code", q(o.code.value_or(""))}, {"label", QString::fromUtf8(o.label)}};
  w_->setProperty("citeCopy", cite_.loaded
                                  ? QVariant(QVariantMap{
                                        {"localeLabel", q(cp::cite_locale_label(cite_.settings.locale))},
                                        {"locales", locales},
                                        {"html", cite_.settings.copy_html},
                                        {"busy", cite_.applying},
                                    })
                                  : QVariant());
  // Set even before anything has loaded, since it carries the state and the error. The error text
  // is not cleared by a later success, so it counts only while state is 2.
  w_->setProperty("citeView", QVariantMap{{"state", cite_.state},
                                          {"error", q(cite_.error)},
                                          {"trigger", q(cp::cite_trigger_text(p))},
                                          {"open", cite_.open},
                                          {"busy", cite_.applying},
                                          {"rows", rows}});
}

}  // namespace varo_desktop
