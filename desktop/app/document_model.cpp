#include "desktop/app/document_model.h"

#include "desktop/document/cjk_emphasis.h"
#include "desktop/document/segment_target.h"

#include <QFileInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "desktop/reader/image_path.h"
#include "desktop/reader/math_view.h"
#include "desktop/texts.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop {

namespace {

// UTF-16 index of every byte offset of a UTF-8 text (one past the end too).
std::vector<int> utf16_of_bytes(const std::string& s) {
  std::vector<int> out(s.size() + 1);
  int u = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    out[i] = u;
    u += static_cast<int>(textkit::utf16_units_of_byte(static_cast<unsigned char>(s[i])));
  }
  out[s.size()] = u;
  return out;
}

}  // namespace

DocumentModel::DocumentModel(QObject* parent) : QAbstractListModel(parent) {}

int DocumentModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(reader_.segments.size());
}

QHash<int, QByteArray> DocumentModel::roleNames() const {
  return {{Chars, "chars"}, {View, "view"}, {Source, "source"}};
}

QVariant DocumentModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& seg = reader_.segments[static_cast<size_t>(index.row())];
  if (role == Source) {
    // The source view shows the file's own text: the title heading and no
    // gathered definitions.
    if (!body_ || static_cast<size_t>(index.row()) >= body_->segments.size())
      return QString::fromStdString(seg.text);
    auto [s, e] = body_->segments[static_cast<size_t>(index.row())];
    return QString::fromStdString(body_->text->substr(s, e - s));
  }
  if (role == View) {
    // The preview mends emphasis beside Chinese punctuation, shows drawn
    // formulas as their pictures and the others as written (its Markdown
    // would mangle them), and resolves reference-style links and images in
    // every segment; the segment keeps the document's own bytes for finding
    // and copying.
    auto repaired = document::cjk_emphasis(seg.text);
    std::string shown = repaired ? std::move(repaired->text) : seg.text;
    if (body_ && !body_->ref_definitions.empty()) shown += "\n\n" + body_->ref_definitions;
    std::string view = reader::math_for_view(shown, formulas_);
    if (view.find("![") != std::string::npos || view.find("<img") != std::string::npos)
      view = pictures_resolved(view);
    return QString::fromStdString(view);
  }
  if (role == Chars) return static_cast<qulonglong>(seg.chars);
  return {};
}

void DocumentModel::openVariant(const QString& path) {
  variant_ = true;
  open(path);
  variant_ = false;
}

void DocumentModel::open(const QString& path) {
  uint64_t gen = ++generation_;
  // The document shown read again (a new version of it, a fetched result):
  // its text stays on screen until the new reading replaces it, and the
  // page goes back to where the reader was as soon as it shows.
  rereading_ = state_ == "loaded" && reader_.path && !reader_.segments.empty() &&
               document::same_doc_path(*reader_.path, path.toStdString());
  if (rereading_) {
    reread_place_ = document::reader_place(reader_);
    reader_.pending_place = reread_place_;
    emit stateChanged();
  } else {
    beginResetModel();
    if (variant_)
      document::reader_show_variant(reader_, path.toStdString());
    else
      document::reader_set_document(reader_, path.toStdString());
    body_.reset();
    titled_with_.clear();
    formulas_.clear();
    endResetModel();
    // The find bar keeps its query; the hits are found again in the new body.
    find_.hits.clear();
    find_.current.reset();
    state_ = "loading";
    failure_.clear();
    folder_path_ = std::filesystem::path(QFileInfo(path).absolutePath().toStdString());
    emit stateChanged();
    emit findChanged();
  }
  QPointer<DocumentModel> self(this);
  std::string p = path.toStdString();
  QThreadPool::globalInstance()->start([self, gen, p] {
    auto body = std::make_shared<std::optional<reader::DocBody>>(reader::doc_body_load(p));
    QMetaObject::invokeMethod(
        self.data(),
        [self, gen, body] {
          if (self) self->land(gen, std::move(*body));
        },
        Qt::QueuedConnection);
  });
}

void DocumentModel::close() {
  ++generation_;
  beginResetModel();
  document::reader_set_document(reader_, std::nullopt);
  body_.reset();
  formulas_.clear();
  endResetModel();
  find_ = {};
  state_.clear();
  emit stateChanged();
  emit findChanged();
}

void DocumentModel::land(uint64_t generation, std::optional<reader::DocBody> body) {
  if (generation != generation_) return;  // another document was opened since
  const bool again = std::exchange(rereading_, false);
  if (!body) {
    if (again) {
      beginResetModel();
      document::reader_set_document(reader_, reader_.path);
      body_.reset();
      formulas_.clear();
      endResetModel();
    }
    state_ = "failed";
    failure_ = "正文无法读取";
    emit stateChanged();
    return;
  }
  std::vector<std::string> texts;
  texts.reserve(body->segments.size());
  for (auto [s, e] : body->segments) texts.push_back(body->text->substr(s, e - s));
  // The page shows the title above the body: a first heading that repeats
  // it is not shown twice.
  if (!title_.empty() && !texts.empty()) strip_title_heading(texts.front(), title_);
  // A new reading of the text shown, unchanged, keeps the views laid out;
  // one with nothing in it leaves the text shown as it is.
  const bool unchanged =
      again && texts.size() == reader_.segments.size() &&
      std::equal(texts.begin(), texts.end(), reader_.segments.begin(),
                 [](const std::string& t, const document::Segment& seg) { return t == seg.text; });
  if (!unchanged && (!again || !texts.empty())) {
    titled_with_ = title_;
    beginResetModel();
    body_ = std::move(body);
    if (again) {
      formulas_.clear();
      document::segments_replace(reader_, std::move(texts));
    } else {
      document::reader_set_segments(reader_, std::move(texts));
    }
    endResetModel();
  }
  // The view may have been made (at its top) meanwhile: it goes back to
  // where the reader was.
  if (again) reader_.pending_place = reread_place_;
  state_ = "loaded";
  emit stateChanged();
  if (!find_.query.empty()) findSet(QString::fromStdString(find_.query));
  scroll_apply_pending();
}

void DocumentModel::set_on_page(bool on_page) {
  on_page_ = on_page;
  scroll_apply_pending();
}

bool DocumentModel::scroll_apply_pending() {
  return document::doc_scroll_apply_pending(reader_, on_page_, state_ == "loaded", [this](const auto& p) {
    emit scrollWanted(static_cast<int>(p.segment), p.fraction, 0);
  });
}

void DocumentModel::findSet(const QString& query) {
  find_.query = query.toStdString();
  find_.cut = false;
  find_.hits = document::find_hits(reader_.segments, find_.query, &find_.cut);
  find_.current.reset();
  document::find_clear(reader_);
  if (!find_.hits.empty()) {
    find_.current = 0;
    show_current();
  }
  emit findChanged();
}

void DocumentModel::findStep(bool forward) {
  if (!document::doc_find_step(find_, forward)) return;
  show_current();
  emit findChanged();
}

void DocumentModel::findClear() {
  find_ = {};
  document::find_clear(reader_);
  emit findChanged();
}

void DocumentModel::show_current() {
  const auto& hit = find_.hits[*find_.current];
  // The hit's segment lands below the find bar.
  reader_.scroll_margin = 36;
  document::Quote q{find_.query, 0, find_.query.size()};
  document::find_show(reader_, hit, {q}, std::chrono::steady_clock::now());
  reader_.scroll_margin = 0;
  emit scrollWanted(static_cast<int>(hit.segment), 0, -36);
}

void DocumentModel::measured(int index, qreal height) {
  if (index < 0) return;
  document::reader_measured(reader_, static_cast<size_t>(index), static_cast<float>(height));
}

void DocumentModel::scrolledTo(int index, qreal fraction) {
  if (index >= 0) document::reader_scrolled_to(reader_, static_cast<size_t>(index), fraction);
}

bool DocumentModel::segmentInList(int index) const {
  return document::reader_segment_in_list(static_cast<size_t>(rowCount()), index);
}

qreal DocumentModel::segmentTarget(int index, qreal fraction, qreal offset, bool laidOut, qreal y,
                                   qreal height, qreal origin, qreal most) const {
  std::optional<document::SegmentBox> box;
  if (laidOut) box = document::SegmentBox{y, height};
  auto t = document::reader_segment_target(static_cast<size_t>(rowCount()), index, fraction, offset, box,
                                           origin, most);
  return t ? *t : std::numeric_limits<qreal>::quiet_NaN();
}

namespace {
records::Doc doc_facts(const std::optional<reader::DocBody>& body, const std::optional<records::Doc>& row) {
  records::Doc d = row ? *row : records::Doc{};
  d.has_body = body && !body->text->empty();
  if (!body || d.pages) return d;
  // The conversion writes the page count into the front matter.
  const auto& fm = body->front_matter;
  auto at = fm.rfind("\npages:", std::string::npos);
  if (fm.rfind("pages:", 0) == 0) at = 0;
  if (at != std::string::npos) {
    try {
      d.pages = static_cast<uint32_t>(std::stoul(fm.substr(fm.find(':', at) + 1)));
    } catch (const std::exception&) {
      // A count that does not read is left out of the meta line.
    }
  }
  return d;
}
}  // namespace

records::Doc DocumentModel::facts() const { return doc_facts(body_, row_); }

void DocumentModel::set_row(std::optional<records::Doc> row) {
  row_ = std::move(row);
  title_ = row_ ? row_->title : std::string();
  if (body_ && !body_->segments.empty() && !reader_.segments.empty() && titled_with_ != title_) {
    // The details came after the body: only the first segment changes, so
    // the reading place and the pending reveal stay.
    auto [s, e] = body_->segments.front();
    std::string first = body_->text->substr(s, e - s);
    titled_with_ = title_;
    if (!title_.empty()) strip_title_heading(first, title_);
    document::reader_set_text(reader_, 0, std::move(first));
    emit dataChanged(index(0), index(0), {View, Chars});
    if (!find_.query.empty()) findSet(QString::fromStdString(find_.query));
  }
  emit stateChanged();
}

QString DocumentModel::metaLine(qreal width) const {
  if (state_ != "loaded") return {};
  return QString::fromStdString(document::doc_meta_line(facts(), document::doc_layout(width)));
}

QVariantMap DocumentModel::notice() const {
  if (state_ != "loaded") return {};
  auto n = document::doc_notice(facts(), cut());
  if (!n) return {};
  return {{"text", QString::fromStdString(n->text)},
          {"warning", n->tone == document::DocNotice::Tone::Warning}};
}

int DocumentModel::revealIn(int index, const QString& viewText) {
  if (index < 0 || static_cast<size_t>(index) >= reader_.segments.size()) return -1;
  reader_.segments[static_cast<size_t>(index)].view_ready = true;
  std::string text = viewText.toStdString();
  auto r =
      document::reveal_hit(reader_, static_cast<size_t>(index), std::chrono::steady_clock::now(), {}, &text);
  if (!r) return -1;
  return utf16_of_bytes(text)[std::min(r->first, text.size())];
}

int DocumentModel::hitIn(int index, const QString& viewText) const {
  if (index < 0 || !reader_.find || reader_.find->current.segment != static_cast<size_t>(index)) return -1;
  std::string text = viewText.toStdString();
  auto r = document::seek_in_segment(reader_.find->current, text, reader_.omit_hidden);
  if (!r) return -1;
  return utf16_of_bytes(text)[std::min(r->first, text.size())];
}

void DocumentModel::attach(QQuickTextDocument* doc, int index) {
  if (!doc || !doc->textDocument()) return;
  for (auto* h : doc->textDocument()->findChildren<HitHighlighter*>(Qt::FindDirectChildrenOnly)) {
    h->set_index(index);
    return;
  }
  new HitHighlighter(doc->textDocument(), this, index);
}

std::string DocumentModel::pictures_resolved(const std::string& markdown) const {
  // The toolkit's own reading says which destinations are pictures; each is
  // then rewritten to the file the reader's rule allows, or to an empty
  // picture, before the view ever resolves it against anything.
  QTextDocument probe;
  probe.setMarkdown(QString::fromStdString(markdown));
  std::vector<std::pair<std::string, std::string>> to;
  for (QTextBlock b = probe.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (!f.isImageFormat()) continue;
      const std::string name = f.toImageFormat().name().toStdString();
      if (name.rfind("data:", 0) == 0) continue;  // carries its own bytes
      bool formula = false;
      for (const auto& shown : formulas_) formula = formula || shown.url == name;
      if (formula) continue;  // drawn by the reader itself
      const std::string decoded = QUrl::fromPercentEncoding(QByteArray::fromStdString(name)).toStdString();
      auto file = reader::relative_image_path(folder_path_, decoded);
      to.emplace_back(name, file ? QUrl::fromLocalFile(QString::fromStdString(file->string()))
                                       .toString(QUrl::FullyEncoded)
                                       .toStdString()
                                 : std::string("data:,"));
    }
  return reader::picture_destinations_replaced(markdown, to);
}

std::vector<document::HitMark> DocumentModel::marks_of(size_t segment, const std::string& text) const {
  if (!reader_.find) return {};
  return document::segment_marks(*reader_.find, segment, text, reader_.omit_hidden);
}

void DocumentModel::set_formulas(uint64_t generation, std::vector<document::FormulaShown> formulas) {
  if (generation != generation_ || !body_ || reader_.segments.empty()) return;
  formulas_ = std::move(formulas);
  emit dataChanged(index(0), index(rowCount() - 1), {View});
}

bool DocumentModel::body_has_dollars() const { return body_ && body_->text->find('$') != std::string::npos; }

QString DocumentModel::bodyText() const { return body_ ? QString::fromStdString(*body_->text) : QString(); }

QString DocumentModel::copyNotice() const {
  return body_ ? QString::fromUtf8(document::doc_copy_notice(body_->truncated)) : QString();
}

QString DocumentModel::findCount() const {
  return QString::fromStdString(document::doc_find_count_text(find_));
}

int DocumentModel::findSegment() const {
  return find_.current ? static_cast<int>(find_.hits[*find_.current].segment) : -1;
}

HitHighlighter::HitHighlighter(QTextDocument* doc, DocumentModel* model, int index)
    : QSyntaxHighlighter(doc), model_(model), index_(index) {
  // Formatting again only when there are marks to put or take away: a pass
  // over a text whose pictures are still loading would lay it out early.
  connect(model, &DocumentModel::findChanged, this, [this] {
    bool had = !ranges_.empty();
    if (had || (model_ && model_->reader().find)) rehighlight();
  });
  if (model->reader().find) rehighlight();
}

void HitHighlighter::set_index(int index) {
  index_ = index;
  rehighlight();
}

void HitHighlighter::recompute() {
  ranges_.clear();
  current_.clear();
  if (!model_ || !document() || index_ < 0) return;
  std::string text = document()->toPlainText().toStdString();
  auto marks = model_->marks_of(static_cast<size_t>(index_), text);
  if (marks.empty()) return;
  auto u = utf16_of_bytes(text);
  for (const auto& m : marks) {
    if (m.range.second > text.size()) continue;
    ranges_.push_back({u[m.range.first], u[m.range.second]});
    current_.push_back(m.current);
  }
}

void HitHighlighter::highlightBlock(const QString& text) {
  // Every pass over the text starts at its first block: the marks are
  // found again there, so a new text in the view moves them too.
  if (currentBlock().position() == 0) recompute();
  if (ranges_.empty() || !model_) return;
  int start = currentBlock().position(), end = start + static_cast<int>(text.size());
  QColor colour(document::hit_mark_colour(model_->dark()));
  for (size_t i = 0; i < ranges_.size(); ++i) {
    auto [a, b] = ranges_[i];
    if (b <= start || a >= end) continue;
    QTextCharFormat f;
    QColor c = colour;
    c.setAlphaF(current_[i] ? document::kCurrentMarkOpacity : document::kOtherMarkOpacity);
    f.setBackground(c);
    int from = std::max(a, start) - start, to = std::min(b, end) - start;
    setFormat(from, to - from, f);
  }
}

}  // namespace varo_desktop
