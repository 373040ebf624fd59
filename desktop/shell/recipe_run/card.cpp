/*
 * Turns one recipe row, the state of all runs and the state of the recipes page into a single JSON
 * object for the page to draw. Nothing is stored here, so equal inputs give equal cards. Sections
 * that do not apply (check, run, view, rm_note) are set to null rather than left out, so their
 * keys are present on every card. The run section goes through run_latest and recipe_run_summary,
 * whose action code is translated here into buttons.
 */
#include "desktop/shell/recipe_run/card.h"

#include <nlohmann/json.hpp>

#include "desktop/records/records.h"

namespace varo_desktop::shell::recipe_run {

using nlohmann::json;

// Collects the notes that apply and joins them inside one pair of full-width brackets. A parameter
// with only the required flag gives "x（必填）"; one with no notes gives the bare name, without empty
// brackets.
std::string param_line(const Param& p) {
  std::vector<std::string> notes;
  if (!p.description.empty()) notes.push_back(p.description);
  if (p.default_value) notes.push_back("默认 " + *p.default_value);
  if (p.required) notes.push_back("必填");
  if (notes.empty()) return p.name;
  std::string out = p.name + "（";
  for (size_t i = 0; i < notes.size(); ++i) out += (i ? "，" : "") + notes[i];
  return out + "）";
}

namespace {

// Each button carries the same four keys. emph stays false except on the button that confirms a
// removal.
json button(std::string id, std::string label, bool enabled, bool emph = false) {
  return {{"id", std::move(id)}, {"label", std::move(label)}, {"enabled", enabled}, {"emph", emph}};
}

}  // namespace

json recipe_card(const records::RecipeSummary& row, const RunsState& runs, const recipes::RecipesState& ed,
                 bool files_and_folders_in_one_dialog) {
  using records::RecipeSource;
  const std::string& name = row.name;
  bool mine = row.source == RecipeSource::User, cloud = row.source == RecipeSource::Cloud;
  // Matches by name alone, so a built-in or cloud row that shares the name also counts as
  // removing. The origin is tested separately through mine.
  bool removing = ed.target && ed.target->first == recipes::RecipesState::Remove && ed.target->second == name;
  bool idle = ed.status == 0;
  // Without a title the name becomes the title and small_name is empty, so the name is not shown
  // twice.
  json c{{"name", name},
         {"title", row.title.value_or(name)},
         {"small_name", row.title ? name : ""},
         {"cloud", cloud},
         {"saved", mine && ed.just_saved == name}};

  json buttons = json::array();
  if (!(removing && mine)) {
    // A row of another origin whose name is under removal still reaches this branch. It loses its
    // run buttons but keeps view and copy.
    if (!removing) {
      bool can_run = idle && run_buttons_enabled(runs);
      buttons.push_back(button("recipe-run-" + name, "跑一次", can_run));
      // The separate folder button is needed only where one dialog cannot offer both files and
      // folders.
      if (!files_and_folders_in_one_dialog)
        buttons.push_back(button("recipe-run-dir-" + name, "选文件夹", can_run));
    }
    if (mine) {
      buttons.push_back(button("recipe-edit-" + name, "编辑", idle));
      buttons.push_back(button("recipe-rm-" + name, "移到回收站", idle));
    } else {
      buttons.push_back(button("recipe-view-" + name, "查看", idle));
      buttons.push_back(button("recipe-copy-" + name, "改一份", idle));
    }
  } else {
    buttons.push_back(button("recipe-rm-yes-" + name, "移到回收站", idle, true));
    buttons.push_back(button("recipe-rm-no-" + name, "取消", idle));
  }
  c["buttons"] = buttons;
  c["description"] = row.description;
  c["cloud_hint"] = cloud ? "以前在网页版存的，要改先改一份" : "";

  c["check"] = nullptr;
  // One name match covers two cases: a message means the check ended badly and is shown as an
  // alert, no message means it is still going on.
  if (runs.check.name == name)
    c["check"] = runs.check.message ? json{{"text", *runs.check.message}, {"alert", true}}
                                    : json{{"text", "正在检查这份编排…"}, {"alert", false}};

  c["run"] = nullptr;
  if (const RecipeRun* r = run_latest(runs, name)) {
    RunSummary s = recipe_run_summary(*r);
    json actions = json::array();
    auto act = [&](int n, const char* label, const char* kind) {
      // The id joins run id and position, so the second action of run 7 is "recipe-last-act-7-1".
      actions.push_back({{"id", "recipe-last-act-" + std::to_string(r->id) + "-" + std::to_string(n)},
                         {"label", label},
                         {"kind", kind}});
    };
    // These codes are set in recipe_run_summary; a new code there needs a case here, or the run
    // shows no button.
    switch (s.action) {
      case 0:
        act(0, "停止", "stop");
        break;
      case 1:
        act(0, "在资源管理器中显示", "reveal");
        break;
      case 2:
        act(0, "打开", "open");
        act(1, "在资源管理器中显示", "reveal");
        break;
      case 3:
        act(0, "取回", "fetch");
        break;
      case 4:
        act(0, "打开", "open");
        break;
      default:
        break;
    }
    // The separator is asked for only when there is text on both sides of it.
    c["run"] = {{"status", s.status},
                {"sep", !s.status.empty() && s.detail.has_value()},
                {"detail", s.detail.value_or("")},
                {"actions", actions},
                {"path", s.path}};
  }

  c["view"] = nullptr;
  // The kind of target must fit the origin: the user's own row opens for Edit, the others for
  // View. This keeps rows of the same name from opening together.
  bool opened = ed.target && ed.target->second == name &&
                (mine ? ed.target->first == recipes::RecipesState::Edit
                      : ed.target->first == recipes::RecipesState::View);
  c["editor"] = opened && mine;
  if (opened && !mine) {
    json v{{"fold_enabled", ed.status < 3}, {"raw_open", ed.raw_open}};
    // An error wins over loading, and either one leaves out steps, params and raw.
    if (ed.error) {
      v["error"] = *ed.error;
    } else if (!ed.view_info) {
      v["loading"] = true;
    } else {
      // Steps are numbered from 1, so index 1 with a billed flag reads "2 AI 翻译 · 花 AI 点数".
      json steps = json::array(), params = json::array();
      for (size_t i = 0; i < ed.view_info->steps.size(); ++i)
        steps.push_back(std::to_string(i + 1) + " " + ed.view_info->steps[i].first + " · " +
                        (ed.view_info->steps[i].second ? "花 AI 点数" : "免费"));
      for (const auto& p : ed.view_info->params) params.push_back(param_line(p));
      v["steps"] = steps;
      v["params"] = params;
      v["raw_label"] = std::string("原文 ") + (ed.raw_open ? "▾" : "▸");
      // The raw text is put into the card only while unfolded.
      v["raw"] = ed.raw_open ? ed.view_info->raw : "";
    }
    c["view"] = v;
  }
  c["rm_note"] = nullptr;
  if (removing)
    c["rm_note"] = ed.error ? json{{"text", *ed.error}, {"alert", true}}
                            : json{{"text", ed.status == 4 ? "正在移到回收站…" : "可在回收站里找回。"},
                                   {"alert", false}};
  return c;
}

}  // namespace varo_desktop::shell::recipe_run
