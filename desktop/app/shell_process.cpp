// The 加工 menu of the Materials pick bar: 版式优化 or 转简体 over every
// picked material, one run per material through varo, each settled with
// its own notice. The runs and their texts live in the tested layer
// (shell/view/process.h).

#include <nlohmann/json.hpp>

#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/records/records.h"
#include "desktop/shell/doc_actions/doc_actions.h"
#include "desktop/shell/loads.h"
#include "desktop/shell/view/process.h"

namespace varo_desktop {
namespace fs = std::filesystem;
namespace view = shell::view;

namespace {
const char* kMenuLayout = "process-layout";
const char* kMenuT2s = "process-t2s";
}  // namespace

QVariantList ShellWindow::pick_process_entries() const {
  QVariantList out;
  for (auto [id, label] : {std::pair{kMenuLayout, "版式优化"}, std::pair{kMenuT2s, "转简体"}})
    out.push_back(QVariantMap{{"id", id},
                              {"label", label},
                              {"enabled", true},
                              {"separator", false},
                              {"labelOnly", false},
                              {"checkable", false},
                              {"checked", false},
                              {"arg", ""},
                              {"sub", QVariantList{}}});
  return out;
}

// The style a material's layout run takes: the one chosen last, else the
// one its copies or its source suggest.
uint8_t ShellWindow::process_layout_kind(const fs::path& body) const {
  shell::doc_actions::DocFacts facts;
  const auto& slot = s_.slot(shell::Load::Materials);
  if (slot.state == shell::LoadSlot::State::Loaded) {
    auto j = nlohmann::json::parse(slot.answer, nullptr, false);
    if (j.is_object() && j.contains("rows") && j["rows"].is_array())
      for (const auto& r : j["rows"]) {
        try {
          auto d = records::doc_read(r);
          if (material_file(d.path.string()).lexically_normal() != body.lexically_normal()) continue;
          facts = shell::doc_actions::doc_facts_of(d);
          break;
        } catch (const std::exception&) {
          continue;  // a row that does not read is not this material's
        }
      }
  }
  auto prefs = store_ ? store_->prefs() : prefs::DesktopPrefs{};
  return shell::doc_actions::default_profile(process_profile_, facts, prefs.lint_preset);
}

bool ShellWindow::process_busy(const fs::path& body) const {
  return process_runs_.running(body) || processing_.count(body.string()) > 0;
}

void ShellWindow::pick_process(bool t2s) {
  const bool tidying = s_.tidying || s_.tidy_pending || tidy_busy_ || location_busy_;
  auto plan = view::process_batch_plan(
      pick_, tidying, [this](const view::DocRef& r) { return process_busy(material_file(r.path.string())); });
  if (!plan) return;  // a picked row has no body or converts
  for (const auto& r : plan->start) {
    fs::path body = material_file(r.path.string());
    process_material_start(body, t2s ? view::kProcessT2s : process_layout_kind(body));
  }
  if (plan->notice && hooks_.notice) hooks_.notice(*plan->notice);
  if (plan->leave_pick) view::pick_clear(pick_);
}

void ShellWindow::process_material_start(const fs::path& body, uint8_t kind) {
  auto gen = process_runs_.start(body, kind);
  if (!gen) return;
  // The Document page's menu counts the material as busy too.
  processing_.insert(body.string());
  pool_then<view::ProcessOutcome>(
      this,
      [body, kind] {
        return view::process_job(body, kind, std::nullopt,
                                 [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
      },
      [this, body, kind, g = *gen](const view::ProcessOutcome& o) {
        const auto* run = process_runs_.settle(body, g, o);
        if (!run) return;  // a newer run of this material answers for it
        processing_.erase(body.string());
        const bool shown =
            s_.page == Page::Document && fs::path(biblio_.path).lexically_normal() == body.lexically_normal();
        auto n = view::process_notice(kind, o, shown && !w_->property("docVersion").toBool());
        if (n.view_action && o.product && hooks_.notice_with_action) {
          hooks_.notice_with_action(n.text, "查看", [this, body, product = *o.product] {
            act("doc-open", q(body.string()));
            w_->setProperty("docVersionBody", q(body.string()));
            w_->setProperty("docVersion", true);
            document_model_->open(q(product.string()));
            doc_version_shown(product);
          });
        } else if (hooks_.notice) {
          hooks_.notice(n.text);
        }
        // The new copy joins the material's versions; the page showing the
        // material's own text shows the copy in its place.
        if (o.product) library_changed();
        if (o.product && shown && !w_->property("docVersion").toBool()) {
          w_->setProperty("docVersionBody", q(body.string()));
          w_->setProperty("docVersion", true);
          document_model_->open(q(o.product->string()));
          doc_version_shown(*o.product);
        }
        if (o.product && shown) doc_row_load();
        publish_pick();
        publish_doc_actions();
      });
}

}  // namespace varo_desktop
