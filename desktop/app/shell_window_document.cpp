// The Document page's side of the window: opening a material in the
// reader, its right column's item record, the copy of its body and the
// aside toggle.
#include <QClipboard>
#include <QColor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QThreadPool>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "desktop/app/shell_window.h"
#include "desktop/cards/card_detail.h"
#include "desktop/cards/cards_page.h"
#include "desktop/cli/live.h"
#include "desktop/document/aside.h"
#include "desktop/document/doc_page.h"
#include "desktop/reader/links.h"
#include "desktop/shell/card_open.h"

namespace varo_desktop {

namespace {
QVariantList rows_of(const std::vector<document::AsideRow>& rows) {
  QVariantList out;
  for (const auto& r : rows)
    out << QVariantMap{{"label", QString::fromStdString(r.label)},
                       {"value", QString::fromStdString(r.value)}};
  return out;
}
}  // namespace

void ShellWindow::document_open(const std::string& path) {
  document_model_->open(QString::fromStdString(path));
  w_->setProperty("docSourceView", false);  // a material opens in its preview
  w_->setProperty("docAllSelected", false);
  w_->setProperty("docRailUnfolded", false);  // the narrow page starts with its icons
  w_->setProperty("docVersion", false);
  w_->setProperty("docBack", QString::fromUtf8(document::doc_back_label(
                                 s_.doc_back ? std::optional<Page>(s_.doc_back->first) : std::nullopt)));
  w_->setProperty("docAsideShown", store_ ? store_->prefs().doc_aside : true);
  w_->setProperty("docAside", QVariantMap{{"state", "loading"}});
  if (!doc_actions_wired_) {
    // The menus follow the body: 导出 and 加工 wait for it.
    doc_actions_wired_ = true;
    connect(document_model_, &DocumentModel::stateChanged, this, [this] { publish_doc_actions(); });
  }
  process_profile_.reset();  // the remembered profile is this material's
  open_row_.reset();
  pages_reset();
  document_model_->set_row(std::nullopt);
  shown_version_.reset();
  path_copied_at_.reset();  // the copy mark was the last document's
  aside_answer_.reset();    // the record's load fills it
  // Only a material of the library is recorded as opened. The previous
  // opening's record goes now unless its after-load work took it.
  std::optional<std::string> body;
  if (library_) {
    auto rel = std::filesystem::path(path).lexically_normal().lexically_relative(*library_ / "docs");
    if (!rel.empty() && *rel.begin() != "..") body = path;
  }
  auto step = shell::doc::opened_open(opened_pending_, doc_open_count_, body, library_text());
  if (step.send)
    QThreadPool::globalInstance()->start([r = *step.send] {
      auto o = cli::recent_open_record(r.library, r.document, cli::new_token());
      if (!o.ok())
        std::fprintf(stderr, "记「最近打开」没成功：%s\n", cli::run_error_detail(o.error()).c_str());
    });
  biblio_load(path, true);
  doc_row_load();
}

void ShellWindow::aside_publish() {
  if (!aside_answer_) return;
  // The word count waits for the body.
  if (document_model_->state() == "loading") return;
  const auto& [a, f] = *aside_answer_;
  QVariantMap m;
  if (!a) {
    m = {{"state", "failed"}, {"error", QString::fromStdString(f)}};
  } else {
    try {
      uint64_t chars = 0;
      for (const auto& seg : document_model_->reader().segments) chars += seg.chars;
      auto aside = document::doc_aside_read(*a, document_model_->front_matter(), chars);
      m = {{"state", "loaded"}, {"info", rows_of(aside.info)}};
    } catch (const std::exception& e) {
      m = {{"state", "failed"}, {"error", QString::fromUtf8(e.what())}};
    }
  }
  w_->setProperty("docAside", m);
}

void ShellWindow::formulas_load() {
  if (document_model_->state() != "loaded" || !document_model_->body_has_dollars() || !data_root_) return;
  const uint64_t gen = document_model_->generation();
  if (formulas_gen_ == gen) return;  // asked for this opening already
  formulas_gen_ = gen;
  // Drawn in the reader's colours; the folder keeps them for the next
  // opening, in this document or another.
  QObject* pal = w_->property("pal").value<QObject*>();
  auto hex = [&](const char* name, const char* fallback) {
    QColor c = pal ? pal->property(name).value<QColor>() : QColor();
    return c.isValid() ? c.name().mid(1).toStdString() : std::string(fallback);
  };
  engine_run(
      {"tools", "formulas", document_model_->body_path(), "--out-dir", (*data_root_ / "formulas").string(),
       "--color", hex("text", "23201b"), "--background", hex("window", "f5f2ec"), "--size", "11", "--json"},
      120, [this, gen](std::optional<std::string> a, std::string f) {
        if (!a) {
          // The TeX stays as written: the reader still shows it.
          std::fprintf(stderr, "公式没画成图片：%s\n", f.c_str());
          return;
        }
        try {
          document_model_->set_formulas(gen, document::formulas_read(*a));
        } catch (const std::exception& e) {
          std::fprintf(stderr, "公式没画成图片：%s\n", e.what());
        }
      });
}

std::filesystem::path ShellWindow::library_file(const std::string& p) const {
  std::filesystem::path path = p;
  if (path.is_relative() && library_) path = *library_ / path;
  return path;
}

void ShellWindow::card_show(const std::string& path, bool keep_return) {
  if (!keep_return) {
    // A card opened afresh shows from its top; the list under it keeps
    // its place for the way back.
    if (!shell::card_open_click(s_, path, main_scroll(), card_list_back_)) return;
    card_from_ = s_.page;
    set_main_scroll(0);
  }
  if (s_.page != Page::Cards) go_to(Page::Cards);
  s_.card_reader_open = true;
  card_path_ = library_file(path).string();
  document_model_->set_row(std::nullopt);
  document_model_->open(QString::fromStdString(card_path_));
  w_->setProperty("docSourceView", false);
  w_->setProperty("cardOpen", true);
  w_->setProperty("cardBack", QString::fromStdString(cards::card_back_text(card_from_)));
  w_->setProperty("cardTitle", QString::fromStdString(std::filesystem::path(card_path_).stem().string()));
  card_detail_load();
}

void ShellWindow::card_detail_load() {
  if (card_path_.empty() || !library_) return;
  w_->setProperty("cardDetail", QVariantMap{{"state", "loading"}});
  uint64_t gen = ++card_gen_;
  engine_run({"library", "card", library_->string(), card_path_, "--json"}, 60,
             [this, gen](std::optional<std::string> a, std::string f) {
               if (gen != card_gen_) return;  // another card was opened since
               QVariantMap m{{"state", "failed"}, {"error", QString::fromStdString(f)}};
               if (a) {
                 try {
                   auto d = records::card_detail_read(nlohmann::json::parse(*a));
                   auto aside = cards::card_aside(d);
                   QVariantList sources, siblings;
                   int k = 0;
                   for (const auto& l : aside.sources) {
                     QVariantMap row{{"text", QString::fromStdString(l.text)}};
                     if (l.open) row["open"] = QString::fromStdString(library_file(*l.open).string());
                     if (l.open) row["k"] = k++;
                     sources << row;
                   }
                   for (const auto& l : aside.siblings)
                     siblings << QVariantMap{{"text", QString::fromStdString(l.text)},
                                             {"open", QString::fromStdString(l.open.value_or(""))}};
                   m = {{"state", "loaded"},
                        {"title", QString::fromStdString(d.title)},
                        {"kindName", QString::fromStdString(aside.kind_name)},
                        {"kind", QString::fromStdString(aside.kind)},
                        {"sources", sources},
                        {"siblings", siblings},
                        {"more", QString::fromStdString(aside.more)}};
                 } catch (const std::exception& e) {
                   m = {{"state", "failed"}, {"error", QString::fromUtf8(e.what())}};
                 }
               }
               w_->setProperty("cardDetail", m);
             });
}

void ShellWindow::publish_cards_empty(bool local_only) {
  const auto& caps = s_.slot(shell::Load::Caps);
  auto e = cards::cards_empty(local_only, caps.state == shell::LoadSlot::State::Loaded,
                              caps.state == shell::LoadSlot::State::Loading);
  w_->setProperty("cardsEmpty", QVariantMap{{"text", QString::fromStdString(e.text)},
                                            {"id", QString::fromStdString(e.button_id)},
                                            {"label", QString::fromStdString(e.button_label)}});
}

void ShellWindow::card_close() {
  s_.card_reader_open = false;
  card_return_ = false;
  w_->setProperty("cardOpen", false);
}

bool ShellWindow::document_act(const std::string& id, const std::string& arg) {
  if (ai_act(id, arg) || biblio_act(id, arg) || pages_act(id, arg)) return true;
  if (id == "doc-version-back") {
    // Back to the document's own text from a version made of it; with the
    // text shown already nothing reloads.
    if (!shown_version_ && !w_->property("docVersion").toBool()) return true;
    w_->setProperty("docVersion", false);
    w_->setProperty("docAllSelected", false);
    document_model_->openVariant(w_->property("docVersionBody").toString());
    doc_version_shown(std::nullopt);
    return true;
  }
  if (id == "card-open" || id == "card-sibling") {
    // A sibling keeps the way back the first card had; a row without its
    // card opens nothing.
    if (!arg.empty()) card_show(arg, id == "card-sibling" && s_.card_reader_open);
    return true;
  }
  if (id == "cards-chip-all" || id == "cards-chip") {
    // A kind chip narrows the list to that kind (全部 takes it away), from page 1.
    if (id == "cards-chip-all") {
      s_.cards_kind.reset();
    } else {
      auto nl = arg.find('\n');
      s_.cards_kind = std::make_pair(arg.substr(0, nl), nl == std::string::npos ? arg : arg.substr(nl + 1));
    }
    s_.cards_page_no = 1;
    start_load(shell::Load::Cards);
    publish();
    return true;
  }
  if (id == "cards-empty-go") {
    go_to(Page::Materials);
    return true;
  }
  if (id == "card-detail-retry") {
    card_detail_load();
    return true;
  }
  if (id == "card-back") {
    auto from = card_from_;
    card_close();
    if (from && *from != Page::Cards) {
      go_to(*from);
    } else {
      const double y = shell::card_back_to_list(s_, card_list_back_);
      w_->setProperty("pageScroll", y);
      set_main_scroll(y);
    }
    return true;
  }
  if (id == "card-source") {
    // The material opens; its back link comes back to this card.
    card_return_ = true;
    act("doc-open", QString::fromStdString(library_file(arg).string()));
    card_return_ = true;
    return true;
  }
  if (id == "doc-back" && shell::biblio::note_close(biblio_)) {
    // Back from a note goes to the record first, then off the page.
    publish_biblio();
    return true;
  }
  if (id == "doc-back" && card_return_ && !card_path_.empty()) {
    card_return_ = false;
    go_to(Page::Cards);
    card_show(card_path_, true);
    return true;
  }
  if (id == "doc-rail-source" || id == "doc-rail-biblio" || id == "doc-rail-sidecars" ||
      id == "doc-rail-fold") {
    // Every icon unfolds the whole column; none scrolls to its section.
    w_->setProperty("docRailUnfolded", id != "doc-rail-fold");
    return true;
  }
  if (id == "reader-copy") {
    if (w_->property("docAllSelected").toBool()) return document_act("doc-copy", "");
    // Line breaks of a selection come as paragraph separators.
    auto text = document::reader_copy_text(arg);
    if (!text) {
      if (hooks_.notice) hooks_.notice(document::kNothingSelected);
      return true;
    }
    QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
    return true;
  }
  if (id == "reader-select-all" || id == "reader-select-none") {
    w_->setProperty("docAllSelected", id == "reader-select-all");
    return true;
  }
  if (id == "reader-link") {
    std::optional<reader::LibraryLocation> where;
    if (library_) where = reader::LibraryLocation{*library_, *library_ / "docs"};
    std::optional<std::filesystem::path> shown;
    if (!document_model_->path().isEmpty()) shown = document_model_->path().toStdString();
    reader::LinkOpenHooks h;
    h.open_url = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    h.shown_page = [this] { return static_cast<int>(s_.page); };
    h.go_to = [this](int page) { go_to(static_cast<Page>(page)); };
    h.topic_open = [this](const std::filesystem::path& card, bool keep_view, int) {
      card_show(card.string(), keep_view);
    };
    h.open_doc = [this](const std::filesystem::path& doc) { activity_open_doc(doc.string()); };
    h.open_failed = [this](const std::string& path) {
      auto text = reader::open_failed_text(path);
      if (hooks_.notice_with_action)
        hooks_.notice_with_action(text, "复制路径", [path] {
          QGuiApplication::clipboard()->setText(QString::fromStdString(path));
        });
      else if (hooks_.notice)
        hooks_.notice(text);
    };
    reader::reader_link_open(arg, shown, where, s_.card_reader_open, h);
    return true;
  }
  if (id == "activity-open-doc") {
    activity_open_doc(arg);
    return true;
  }
  if (id == "biblio-prefetch") {
    biblio_prefetch(material_file(arg).string());  // the path the open will ask with
    return true;
  }
  if (id == "doc-copy") {
    QString text = document_model_->bodyText();
    if (text.isEmpty()) return true;  // nothing loaded: nothing to copy
    QGuiApplication::clipboard()->setText(text);
    if (hooks_.notice) hooks_.notice(document_model_->copyNotice().toStdString());
    return true;
  }
  if (id == "doc-preview" || id == "doc-source") {
    w_->setProperty("docSourceView", id == "doc-source");
    return true;
  }
  if (id == "doc-aside") {
    bool shown = !(store_ ? store_->prefs().doc_aside : w_->property("docAsideShown").toBool());
    if (store_) store_->update_prefs([shown](prefs::DesktopPrefs& p) { p.doc_aside = shown; });
    w_->setProperty("docAsideShown", shown);
    return true;
  }
  return false;
}

}  // namespace varo_desktop
