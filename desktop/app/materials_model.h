// The Materials list view's rows: a list model over the whole library
// whose rows are read from `varo library list` a page at a time as they
// come into view, so that only the rows near the screen are ever held.
#pragma once

#include <QAbstractListModel>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "desktop/cli/library_list.h"
#include "desktop/shell/view/lib_slots.h"
#include "desktop/shell/view/library.h"

namespace varo_desktop {

class MaterialsModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int total READ total NOTIFY totalChanged)
  Q_PROPERTY(int pagesHeld READ pagesHeld NOTIFY pagesHeldChanged)
  Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
 public:
  enum Role { Title = Qt::UserRole + 1, Summary, Byline, Time, Path, Group, Ready, Failed, Facts, CardKey };
  struct Query {
    std::string library;
    shell::view::MaterialsFilter filter;
    uint8_t sort = 0, group = 0;
    bool operator==(const Query&) const = default;
  };
  explicit MaterialsModel(QObject* parent = nullptr);
  ~MaterialsModel() override;

  // A new query forgets every row; the first page is read at once. The same
  // query again changes nothing unless `force`.
  void set_query(std::optional<Query> q, bool force = false);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  const std::optional<Query>& query() const { return query_; }
  // The row of a material among the pages held, if any.
  std::optional<int> row_of(const std::string& path) const;
  // That row as the view shows it, or none when no page held has it.
  std::optional<shell::view::MaterialRow> held_row(const std::string& path) const;
  // Reads the page of `row` soon; whether it is held now.
  void want_row(int row);
  bool row_held(int row) const {
    return row >= 0 && rows_.has_page(rows_.page_of(static_cast<uint64_t>(row)));
  }
  int total() const { return count_; }
  // The title a row shows in place of the listed one (the Shell's new
  // names), and each listed title as it is read.
  std::function<void(const std::string& path, std::string& title)> title_overlay;
  std::function<void(const std::string& path, const std::string& title)> title_seen;
  // The titles are shown again (the new names changed).
  void titles_changed();
  // Pages are being read.
  bool reading() const { return reads_ > 0; }
  int pagesHeld() const { return static_cast<int>(rows_.pages_held()); }
  QString failure() const { return failure_; }

 signals:
  void totalChanged();
  void pagesHeldChanged();
  void failureChanged();

 private:
  void pump();
  void land(uint64_t generation, uint32_t page, cli::Result<cli::Library> answer);
  std::optional<Query> query_;
  // data() is const for the view; a miss is a wish for a page.
  mutable shell::view::PagedRows<shell::view::MaterialRow> rows_{200, 40, 2};
  mutable bool pump_due_ = false;
  cli::CancelHandle token_;
  int count_ = 0;
  int reads_ = 0;
  QString failure_;
};

}  // namespace varo_desktop
