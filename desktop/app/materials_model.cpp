/*
 * Serves a long library listing to a Qt view page by page. Setting a query empties the model and
 * wishes for page 1; a row that data() misses leads to pump(), which runs one pool read per page
 * that rows_ hands out, and each answer comes back through land() on the model's own thread. The
 * generation number in rows_ ties an answer to the query it was read for, so land() can drop late
 * ones. count_ is the library's total as last read, not the number of rows held.
 */
#include "desktop/app/materials_model.h"

#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>

#include <ctime>
#include <memory>

#include "desktop/cli/run_error.h"
#include "desktop/feeder/feeder.h"
#include "desktop/shell/view/card_counts.h"

namespace varo_desktop {

MaterialsModel::MaterialsModel(QObject* parent) : QAbstractListModel(parent) {}

MaterialsModel::~MaterialsModel() {
  // Runs still under way end with the window; their answers find no model.
  if (token_) token_->cancel();
}

void MaterialsModel::set_query(std::optional<Query> q, bool force) {
  // Two empty queries compare equal too, so clearing an already cleared model emits nothing.
  if (!force && q == query_) return;
  if (token_) token_->cancel();
  token_ = cli::new_token();
  // rows_ and count_ change together inside the reset, so the view never asks for a row under the
  // old count.
  beginResetModel();
  query_ = std::move(q);
  rows_.reset();
  count_ = 0;
  endResetModel();
  emit totalChanged();
  emit pagesHeldChanged();
  if (!failure_.isEmpty()) {
    failure_.clear();
    emit failureChanged();
  }
  if (!query_) return;
  rows_.want(1);
  pump();
}

std::optional<int> MaterialsModel::row_of(const std::string& path) const {
  auto at = rows_.find([&](const shell::view::MaterialRow& r) { return feeder::path_equal(r.path, path); });
  // Qt counts rows in int, so a position past INT32_MAX is reported as not found rather than cut
  // down to a wrong row.
  if (!at || *at > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
  return static_cast<int>(*at);
}

std::optional<shell::view::MaterialRow> MaterialsModel::held_row(const std::string& path) const {
  auto at = row_of(path);
  if (!at) return std::nullopt;
  const auto* r = rows_.row(static_cast<uint64_t>(*at));
  if (!r) return std::nullopt;
  return *r;
}

void MaterialsModel::want_row(int row) {
  if (row < 0 || !query_) return;
  rows_.want(rows_.page_of(static_cast<uint64_t>(row)));
  pump();
}

int MaterialsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

QHash<int, QByteArray> MaterialsModel::roleNames() const {
  return {{Title, "title"}, {Summary, "summary"}, {Byline, "byline"}, {Time, "time"},   {Path, "path"},
          {Group, "group"}, {Ready, "ready"},     {Failed, "failed"}, {Facts, "facts"}, {CardKey, "cardKey"}};
}

QVariant MaterialsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count_) return {};
  const auto* r = rows_.row(static_cast<uint64_t>(index.row()));
  if (!r) {
    // Asked for the first time: read its page soon, once the view has asked
    // for all the rows it shows now.
    if (!pump_due_) {
      // A view asks for many roles of many rows in one go; the flag makes them share a single
      // timer, and pump() clears it.
      pump_due_ = true;
      QTimer::singleShot(0, const_cast<MaterialsModel*>(this),
                         [self = QPointer<MaterialsModel>(const_cast<MaterialsModel*>(this))] {
                           if (self) self->pump();
                         });
    }
    // Placeholders keep each role's type, so a delegate can bind to them before the page is there.
    return role == Ready ? QVariant(false) : role == Facts ? QVariant(QVariantMap()) : QVariant(QString());
  }
  auto s = [](const std::string& t) { return QString::fromStdString(t); };
  switch (role) {
    case Title: {
      std::string title = r->title;
      // The overlay edits a copy; the held row keeps the listed title.
      if (title_overlay) title_overlay(r->path, title);
      return s(title);
    }
    case Summary:
      return s(r->summary);
    case Byline:
      return s(r->byline);
    case Time:
      return s(r->time);
    case Path:
      return s(r->path);
    case Group:
      return s(r->group);
    case Ready:
      return true;
    case Failed:
      return r->failed;
    case CardKey:
      // The key the card counts are kept under ("" without a body).
      return query_ ? s(shell::view::card_key(query_->library, r->path, r->has_body).value_or(""))
                    : QString();
    case Facts:
      return QVariantMap{
          {"source", static_cast<int>(r->source)},
          {"body", r->has_body},
          {"converting", r->converting},
          {"failed", r->convert_failed.has_value()},
          {"reason", r->convert_failed && r->convert_failed->reason ? QVariant(s(*r->convert_failed->reason))
                                                                    : QVariant()}};
    default:
      return {};
  }
}

void MaterialsModel::pump() {
  pump_due_ = false;
  if (!query_) return;
  while (auto page = rows_.next_fetch()) {
    // The worker gets copies, since query_ and token_ may be replaced while it runs.
    auto q = *query_;
    auto token = token_;
    uint64_t gen = rows_.generation();
    uint32_t per_page = rows_.page_size();
    QPointer<MaterialsModel> self(this);
    ++reads_;
    QThreadPool::globalInstance()->start([self, q, token, gen, page = *page, per_page] {
      auto group = shell::view::effective_group(q.group, q.filter.kind);
      // A sort above 3 falls back to 0 before the cast: 3 stays 3, 7 becomes 0.
      auto answer = cli::library_list(q.library, shell::view::materials_query(q.filter),
                                      static_cast<records::LibrarySort>(q.sort > 3 ? 0 : q.sort),
                                      static_cast<records::LibraryGroup>(group), page,
                                      std::to_string(per_page), false, token);
      // The queued lambda's captures are const, but what the shared pointer points to is not, so
      // land() can still move the answer out.
      auto result = std::make_shared<cli::Result<cli::Library>>(std::move(answer));
      QMetaObject::invokeMethod(
          self.data(),
          [self, gen, page, result] {
            if (self) self->land(gen, page, std::move(*result));
          },
          Qt::QueuedConnection);
    });
  }
}

void MaterialsModel::titles_changed() {
  if (count_ > 0) emit dataChanged(index(0), index(count_ - 1), {Title});
}

void MaterialsModel::land(uint64_t generation, uint32_t page, cli::Result<cli::Library> answer) {
  // Counted down before any return: dropped and failed reads were counted in pump() as well, and
  // reading() would otherwise stay true.
  --reads_;
  // The code below dereferences query_ and relies on this return for answers that outlive their
  // query.
  if (generation != rows_.generation()) return;
  if (!answer.ok()) {
    rows_.failed(generation, page);
    failure_ = QString::fromStdString(cli::run_error_message(answer.error(), 2));
    emit failureChanged();
    return;
  }
  auto& l = answer.value();
  auto group = shell::view::effective_group(query_->group, query_->filter.kind);
  auto rows = shell::view::material_rows(l, query_->sort, query_->filter.search, group != 0,
                                         static_cast<int64_t>(std::time(nullptr)));
  // Taken now because settle() is handed the rows by move; title_seen must run before it for the
  // same reason.
  size_t n = rows.size();
  if (title_seen)
    for (const auto& r : rows) title_seen(r.path, r.title);
  rows_.settle(generation, page, std::move(rows), l.total);
  int total = static_cast<int>(std::min<uint64_t>(l.total, INT32_MAX));
  if (total != count_) {
    // The library changed under the list (or this is its first page): the
    // rows are counted again.
    beginResetModel();
    count_ = total;
    endResetModel();
    emit totalChanged();
  } else if (n > 0) {
    // Pages count from 1. With 50 rows a page, page 3 starts at row 100; if count_ is 120, last is
    // min(119, 149) = 119.
    int first = static_cast<int>((page - 1) * rows_.page_size());
    int last = std::min(count_ - 1, first + static_cast<int>(n) - 1);
    if (first <= last) emit dataChanged(index(first), index(last));
  }
  emit pagesHeldChanged();
  pump();
}

}  // namespace varo_desktop
