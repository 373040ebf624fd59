// One recipe drawn as a card on the Recipes page: its title line and
// badges, its buttons with their enabled states, its description, the
// pre-run check line, the line of its newest run, and the opened view of a
// built-in recipe. Built again from the state on every change; the card
// itself keeps nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/records/recipe_summary.h"
#include "desktop/shell/recipe_run/recipe_run.h"

namespace varo_desktop::shell::recipe_run {

// What `recipe info` says of a recipe opened for viewing.
struct ViewInfo {
  std::string raw;
  std::vector<std::pair<std::string, bool>> steps;  // text, billed
  std::vector<Param> params;
};
ViewInfo view_info_read(const std::string& answer);  // throws records::ReadError

// The page's editor state as the card reads it.
struct CardEditor {
  enum Target : uint8_t { New = 0, Edit = 1, View = 2, Remove = 3 };
  std::optional<std::pair<Target, std::string>> target;
  uint8_t status = 0;  // 0 idle, 1 loading, 2 estimating, 3 generating, 4 saving or removing
  std::optional<std::string> error;
  std::optional<ViewInfo> view_info;
  bool raw_open = false;
  std::optional<std::string> just_saved;
};

// The card as the page draws it (JSON text of one object).
nlohmann::json recipe_card(const records::RecipeSummary& row, const RunsState& runs, const CardEditor& ed,
                           bool files_and_folders_in_one_dialog);
// A parameter's line in the opened view: "name（description，默认 x，必填）".
std::string param_line(const Param& p);
// Opening a target already open closes it.
void recipe_open(CardEditor& ed, CardEditor::Target t, const std::string& name);

}  // namespace varo_desktop::shell::recipe_run
