// Where recipes come from: the ones built into the program and the YAML
// files of the user's recipe folder, gathered into one name-ordered
// catalogue; and the file questions that saving and removing ask.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/recipe/recipe.h"

namespace varo::recipe {

struct BuiltinRecipe {
  std::string name;
  std::string title;
  std::string text;
};
const std::vector<BuiltinRecipe>& builtin_recipes();
bool is_builtin_name(const std::string& name);
// The title of a built-in recipe; none for every other recipe.
std::optional<std::string> builtin_title(const Recipe& r);

// "<data root>/recipes"; not created by reading.
std::filesystem::path recipe_folder();
// A recipe file's bytes; none when it cannot be read.
std::optional<std::string> recipe_file_text(const std::filesystem::path& file);
// The regular files directly inside `folder` ending in ".yaml" or ".yml",
// sorted by path; a missing folder holds none. A listing failure throws
// "读取 {} 失败".
std::vector<std::filesystem::path> recipe_files(const std::filesystem::path& folder);

using RecipeCatalog = std::map<std::string, Recipe>;
// The built-ins, then the user's files in path order (the last file naming a
// recipe wins). A file that cannot be read or parsed is skipped; `warn`
// receives its path and the reason.
RecipeCatalog local_recipes(
    const RecipeRules& rules, const std::filesystem::path& folder,
    const std::function<void(const std::filesystem::path&, const std::string&)>& warn);

// The `name` a file declares; none when it is not readable YAML text or has
// no name (nothing else is looked at).
std::optional<std::string> file_recipe_name(const std::filesystem::path& file);
// The one file of the folder declaring `name`; none; several throw.
std::optional<std::filesystem::path> find_recipe_file(const std::filesystem::path& folder,
                                                      const std::string& name);

}  // namespace varo::recipe

namespace varo::recipe {

// The recipes saved in the user's cloud account, in the service's order.
// Never fails: any trouble (nobody signed in included) goes to `note` as one
// text with secrets masked, and the list is empty. Templates that do not
// parse are left out silently.
std::vector<Recipe> cloud_recipes(const RecipeRules& rules,
                                  const std::function<void(const std::string&)>& note);

}  // namespace varo::recipe
