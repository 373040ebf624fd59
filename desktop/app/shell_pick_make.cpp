// Making cards and topics from picked materials: the pick menu's 生成卡片,
// 做成专题 and 加进专题… with their block reasons, the listing of the
// topics to add to, and the bar at the foot of the list page that follows
// the make from its estimate to its outcome (the states are
// shell/make/make.h, the texts shell/shelf/panel.h).
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>

#include "desktop/app/shell_window.h"
#include "desktop/cli/runners.h"
#include "desktop/shell/shelf/activity_rows.h"
#include "desktop/shell/shelf/panel.h"

namespace varo_desktop {

namespace mk = shell::make;

// The picked materials as the make checks see them: the Markdown body is
// what is made from; a row still converting is busy.
std::vector<mk::PickedRow> ShellWindow::pick_make_rows() const {
  std::vector<mk::PickedRow> out;
  if (pick_.kind != 0) return out;
  for (const auto& r : pick_.picked) {
    mk::PickedRow row;
    if (r.body) row.path = material_file(*r.body).string();
    row.kind = r.kind;
    row.converting = r.converting;
    row.busy = r.converting;
    out.push_back(row);
  }
  return out;
}

mk::BlockContext ShellWindow::pick_make_context() const { return make_context(); }

std::array<std::optional<std::string>, 3> ShellWindow::pick_make_blocks() const {
  auto c = pick_make_context();
  auto rows = pick_make_rows();
  std::array<std::optional<std::string>, 3> out;
  out[0] = mk::pick_make_block(c, mk::MakeKind::Cards, rows);
  out[1] = mk::pick_make_block(c, mk::MakeKind::Topic, rows);
  // A topic needs two materials at least and at most its capacity.
  if (!out[1]) out[1] = shell::view::make_topic_refusal(pick_, std::nullopt, c.tidy);
  out[2] = mk::pick_make_block(c, mk::MakeKind::UpdateTopic, rows);
  return out;
}

void ShellWindow::topic_choices_list() {
  if (!library_) return;
  uint64_t token = mk::topic_add_open(s_.make);
  engine_run(cli::topics_list_args(library_->string(), "", false, false, std::nullopt), 60,
             [this, token](std::optional<std::string> answer, std::string failure) {
               if (!answer) {
                 std::fprintf(stderr, "「加进专题」列专题没成：%s\n", failure.c_str());
                 mk::topic_choices_settle(s_.make, token, std::nullopt, failure);
                 publish();
                 return;
               }
               auto listed = cli::topics_read(*answer);
               if (!listed.ok()) {
                 std::fprintf(stderr, "「加进专题」列专题没成：%s\n", listed.error().text.c_str());
                 mk::topic_choices_settle(s_.make, token, std::nullopt, "列不出专题：" + listed.error().text);
                 publish();
                 return;
               }
               // A version saved beside its topic is not a place to add to.
               std::vector<mk::TopicChoiceRow> rows;
               for (const auto& t : listed.value().topics)
                 if (!t.new_version_of)
                   rows.push_back(
                       {t.path.string(), t.title.empty() ? t.path.filename().string() : t.title, t.chapters});
               mk::topic_choices_settle(s_.make, token, std::move(rows), "");
               publish();
             });
}

bool ShellWindow::pick_make_act(const std::string& id, const std::string& arg) {
  if (activity_shelf_act(id, arg)) return true;
  auto& f = s_.make;
  if (id == "pick-make-0" || id == "pick-make-1") {
    const auto kind = id == "pick-make-0" ? mk::MakeKind::Cards : mk::MakeKind::Topic;
    if (pick_make_blocks()[kind == mk::MakeKind::Cards ? 0 : 1]) return true;
    auto refs = mk::rows_doc_refs(pick_make_rows());
    if (!refs) return true;
    make_estimate_start(mk::make_begin(f, pick_make_context(), kind, std::move(*refs), std::nullopt, 1));
  } else if (id == "pick-make-2") {
    if (pick_make_blocks()[2]) return true;
    topic_choices_list();
  } else if (id == "topic-add-ok") {
    make_estimate_start(mk::topic_add_confirm(f, pick_make_context(), pick_make_rows()));
  } else if (id == "make-start") {
    // The list page's make leaves pick mode once a topic is under way.
    if (!f.make || f.make->placement != 1) return false;
    auto c = make_context();
    if (c.local_only && *c.local_only) return true;
    bool topic = f.make->kind != mk::MakeKind::Cards;
    auto g = mk::make_start(f, make_key());
    if (!g) return true;
    make_run_start(*g);
    if (topic && f.make->state == mk::MakeState::Running && pick_.kind == 0) {
      shell::view::pick_clear(pick_);
      s_.pick_kind = pick_told_ = pick_.kind;
    }
  } else if (id == "make-view") {
    if (!f.make) return true;
    auto to = shell::shelf::make_view_target(*f.make);
    if (!mk::parked_request_take(f)) return true;
    if (to) go_to(*to);
  } else if (id == "make-set-aside") {
    mk::parked_request_take(f);
  } else {
    return false;
  }
  publish();
  return true;
}

void ShellWindow::activity_shelf_rows(std::vector<shell::ActivityItem>& items, uint64_t& seen) const {
  auto item = [&](const shell::shelf::ActivityRow& r) {
    shell::ActivityItem a;
    a.key = r.id;
    a.title = r.title;
    a.detail = r.status.empty() ? r.detail : r.detail.empty() ? r.status : r.status + "：" + r.detail;
    a.waiting = r.section != 0;
    a.button = r.button;
    a.action = r.action;
    a.arg = r.arg;
    seen += std::hash<std::string>{}(a.title + a.detail + a.button + a.arg);
    return a;
  };
  // The make waits for the user before the import queue's entries do.
  if (s_.make.make)
    if (auto r = shell::shelf::make_activity_row(*s_.make.make)) items.insert(items.begin(), item(*r));
  if (batch_)
    if (auto r = shell::shelf::batch_activity_row(*batch_)) items.push_back(item(*r));
}

bool ShellWindow::activity_shelf_act(const std::string& id, const std::string& arg) {
  auto& f = s_.make;
  auto same = [&] { return f.make && std::to_string(f.make->counter) == arg; };
  if (id == "activity-make-cancel") {
    // Only the estimate it was drawn for: a make that moved on stays.
    if (!same() || f.make->state != mk::MakeState::Estimating) return true;
    mk::parked_request_take(f);
  } else if (id == "activity-make-stop") {
    if (!same()) return true;
    mk::make_stop(f, f.make->counter);
  } else if (id == "activity-go") {
    go_to(arg == "6" ? Page::Topics : Page::Materials);
    return true;
  } else {
    return false;
  }
  publish();
  return true;
}

}  // namespace varo_desktop
