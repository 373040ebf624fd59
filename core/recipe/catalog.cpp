/*
 * Gathers recipes into one map keyed by name and finds the file that declares a given name.
 * local_recipes parses the built-in texts first and the folder's files after them, so a user
 * recipe replaces a built-in one of the same name. A built-in that does not parse throws, while a
 * bad user file only reaches `warn`. find_recipe_file walks the same listing but reads only the
 * `name` key, so it also finds files that are no valid recipe.
 */
#include "core/recipe/catalog.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/error/error.h"
#include "core/paths/paths.h"

namespace varo::recipe {

namespace fs = std::filesystem;

std::optional<std::string> recipe_file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

namespace {}  // namespace

bool is_builtin_name(const std::string& name) {
  for (const auto& b : builtin_recipes())
    if (b.name == name) return true;
  return false;
}

// The source is tested before the name, because a user's recipe may bear a built-in name and must
// not get its title.
std::optional<std::string> builtin_title(const Recipe& r) {
  if (r.source != RecipeSource::Builtin) return std::nullopt;
  for (const auto& b : builtin_recipes())
    if (b.name == r.name) return b.title;
  return std::nullopt;
}

fs::path recipe_folder() { return data_root() / "recipes"; }

std::vector<fs::path> recipe_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  fs::directory_iterator it(folder, ec), end;
  if (ec) throw Error(ec.message()).with(fmt::format("读取 {} 失败", folder.string()));
  for (; it != end; it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read ends nothing but itself
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    const std::string ext = it->path().extension().string();
    // The comparison is case-sensitive: "a.YAML" is left out.
    if (ext == ".yaml" || ext == ".yml") out.push_back(it->path());
  }
  // Directory order is unspecified; sorting fixes which of two files with the same name wins in
  // local_recipes.
  std::sort(out.begin(), out.end());
  return out;
}

RecipeCatalog local_recipes(const RecipeRules& rules, const fs::path& folder,
                            const std::function<void(const fs::path&, const std::string&)>& warn) {
  RecipeCatalog cat;
  for (const auto& b : builtin_recipes()) {
    try {
      Recipe r = parse_recipe(b.text, RecipeSource::Builtin, rules);
      cat[r.name] = std::move(r);
    } catch (Error& e) {
      throw e.with(fmt::format("内置 recipe `{}` 解析失败（构建期 bug）", b.name));
    }
  }
  for (const auto& f : recipe_files(folder)) {
    auto text = recipe_file_text(f);
    if (!text) {
      if (warn) warn(f, "读不出这个文件");
      continue;
    }
    try {
      Recipe r = parse_recipe(*text, RecipeSource::User, rules);
      cat[r.name] = std::move(r);
    } catch (const Error& e) {
      if (warn) warn(f, e.message());
    }
  }
  return cat;
}

std::optional<std::string> file_recipe_name(const fs::path& file) {
  auto text = recipe_file_text(file);
  if (!text) return std::nullopt;
  try {
    YAML::Node n = YAML::Load(*text);
    // A list or map under `name` counts as no name.
    if (!n.IsMap() || !n["name"] || !n["name"].IsScalar()) return std::nullopt;
    return n["name"].Scalar();
  } catch (const YAML::Exception&) {
    return std::nullopt;  // not YAML: it declares no name
  }
}

std::optional<fs::path> find_recipe_file(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> kept;
  for (const auto& f : recipe_files(folder))
    if (file_recipe_name(f) == name) kept.push_back(f);
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 1) return kept.front();
  std::string joined;
  for (const auto& k : kept) joined += (joined.empty() ? "" : "、") + k.string();
  // Unlike the catalogue, which lets the last file win, this refuses to choose between several.
  throw Error(fmt::format("本机有 {} 份编排都叫 {}：{}。先用 `varo recipe rm --file <路径>` 移走多余的",
                          kept.size(), name, joined));
}

}  // namespace varo::recipe
