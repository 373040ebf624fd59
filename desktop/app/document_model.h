// The Document page's reader: the open material's body as a list of
// segments the view lays out only as they come into view (a long book is
// never one giant text), with the find bar's hits, the marks of each
// segment's text and the reading place of every document left.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/document/doc_page.h"
#include "desktop/document/formulas.h"
#include "desktop/document/hit_marks.h"
#include "desktop/reader/doc_body.h"

namespace varo_desktop {

class DocumentModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(QString state READ state NOTIFY stateChanged)  // "", "loading", "loaded", "failed"
  Q_PROPERTY(QString failure READ failure NOTIFY stateChanged)
  Q_PROPERTY(int count READ count NOTIFY stateChanged)
  Q_PROPERTY(bool cut READ cut NOTIFY stateChanged)
  Q_PROPERTY(QString findCount READ findCount NOTIFY findChanged)
  Q_PROPERTY(QString findQuery READ findQuery NOTIFY findChanged)
  Q_PROPERTY(int findSegment READ findSegment NOTIFY findChanged)
  Q_PROPERTY(int findTotal READ findTotal NOTIFY findChanged)
  Q_PROPERTY(bool dark MEMBER dark_ NOTIFY findChanged)
 public:
  enum Role { Chars = Qt::UserRole + 1, View, Source };
  explicit DocumentModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Reads the body in the background; the place the document was left at
  // waits for the layout.
  Q_INVOKABLE void open(const QString& path);
  // Another file of the document shown (a version, or its own text again),
  // opened at the place being read.
  void openVariant(const QString& path);
  Q_INVOKABLE void close();
  // The file shown ("" with none).
  QString path() const { return reader_.path ? QString::fromStdString(*reader_.path) : QString(); }
  // The find bar: a new query (hits again, the first shown), a step.
  Q_INVOKABLE void findSet(const QString& query);
  Q_INVOKABLE void findStep(bool forward);
  Q_INVOKABLE void findClear();
  // The view tells what it measured and where it is scrolled.
  Q_INVOKABLE void measured(int index, qreal height);
  // `fraction` of segment `index` is above the top of the view.
  Q_INVOKABLE void scrolledTo(int index, qreal fraction);
  // Sending the view to a segment: whether it is one of the list's, and
  // the view's new top once it is laid out (NaN: stay).
  Q_INVOKABLE bool segmentInList(int index) const;
  Q_INVOKABLE qreal segmentTarget(int index, qreal fraction, qreal offset, bool laidOut, qreal y,
                                  qreal height, qreal origin, qreal most) const;
  // The header's meta line for the page's width, and its notice.
  Q_INVOKABLE QString metaLine(qreal windowWidth) const;
  Q_INVOKABLE QVariantMap notice() const;
  // A segment's view is ready: the UTF-16 start of the shown hit in its
  // text, when it is to be revealed now; -1 otherwise.
  Q_INVOKABLE int revealIn(int index, const QString& viewText);
  // Where the shown hit starts in a segment's view text (UTF-16), each
  // time it is asked; -1 when the hit is not in that segment.
  Q_INVOKABLE int hitIn(int index, const QString& viewText) const;
  // Marks of a segment's view follow the find state.
  Q_INVOKABLE void attach(QQuickTextDocument* doc, int index);
  // The Document page shows (or not): a place waiting for it is applied
  // once the page shows a loaded document.
  void set_on_page(bool on_page);
  // Applies the waiting place now when the page shows a loaded document;
  // whether it did.
  bool scroll_apply_pending();
  // The material's library row, when known: its state and counts join the
  // meta and notice lines.
  void set_row(std::optional<records::Doc> row);
  // Pictures of the body's formulas, for the body opened as `generation`
  // (a later one ignores them); the view shows them in place of the TeX.
  void set_formulas(uint64_t generation, std::vector<document::FormulaShown> formulas);
  uint64_t generation() const { return generation_; }
  // The loaded body's file and whether it holds a dollar at all.
  std::string body_path() const { return reader_.path.value_or(std::string()); }
  bool body_has_dollars() const;
  // The whole body, for the copy action ("" with none loaded).
  Q_INVOKABLE QString bodyText() const;
  Q_INVOKABLE QString copyNotice() const;

  // For the marks: the find state's marks over a view's text.
  std::vector<document::HitMark> marks_of(size_t segment, const std::string& text) const;
  const document::Reader& reader() const { return reader_; }
  std::string front_matter() const { return body_ ? body_->front_matter : std::string(); }

  QString state() const { return state_; }
  QString failure() const { return failure_; }
  int count() const { return rowCount(); }
  bool cut() const { return body_ && body_->truncated; }
  QString findCount() const;
  QString findQuery() const { return QString::fromStdString(find_.query); }
  int findSegment() const;
  int findTotal() const { return static_cast<int>(find_.hits.size()); }
  bool dark() const { return dark_; }

 signals:
  void stateChanged();
  void findChanged();
  // The view should bring `fraction` of segment `segment` to its top, then
  // move by `offset` px (the margin left above a hit).
  void scrollWanted(int segment, qreal fraction, qreal offset);

 private:
  void land(uint64_t generation, std::optional<reader::DocBody> body);
  // The view's Markdown with its pictures' destinations resolved below the
  // document's folder (and refused ones emptied).
  std::string pictures_resolved(const std::string& markdown) const;
  std::filesystem::path folder_path_;
  bool on_page_ = false;
  void show_current();
  document::Reader reader_;
  document::DocFind find_;
  std::optional<reader::DocBody> body_;
  std::optional<records::Doc> row_;
  std::string title_;        // of the row, when it names one
  std::string titled_with_;  // the title the first segment's rule used
  std::vector<document::FormulaShown> formulas_;
  records::Doc facts() const;
  uint64_t generation_ = 0;
  QString state_, failure_;
  bool dark_ = true;
  bool rereading_ = false;  // the open is a new reading of the document shown
  bool variant_ = false;    // the open shows another file of the document at the same place
  std::optional<float> reread_place_;
};

// Marks the find hits in one segment's text view.
class HitHighlighter : public QSyntaxHighlighter {
  Q_OBJECT
 public:
  HitHighlighter(QTextDocument* doc, DocumentModel* model, int index);
  void set_index(int index);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  void recompute();
  QPointer<DocumentModel> model_;
  int index_;
  std::vector<std::pair<int, int>> ranges_;  // UTF-16 [start, end)
  std::vector<bool> current_;
};

}  // namespace varo_desktop
