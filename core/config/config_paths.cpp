#include "core/config/config_paths.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/config/config_file.h"
#include "core/error/kinds.h"
#include "core/fs/safe_files.h"
#include "core/paths/paths.h"

namespace varo {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
json path_json_value(const std::optional<fs::path>& p) {
  if (!p) return nullptr;
  std::string s = p->string();
  try {
    json v = s;
    (void)v.dump();  // throws for text that is not UTF-8
    return v;
  } catch (const json::exception&) {
    throw Error(fmt::format("路径不是合法 UTF-8，无法以 JSON 输出：{}", s));
  }
}

std::optional<std::string> library_id(const fs::path& library) {
  try {
    auto text = read_text_if_exists(library_meta_path(library));
    if (!text) return std::nullopt;
    json j = json::parse(*text);
    if (j.contains("id") && j["id"].is_string()) return j["id"].get<std::string>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}
}  // namespace

void config_paths_print(bool as_json, std::ostream& out) {
  fs::path root = data_root();
  std::string profile = active_profile_name();
  AppConfig config = app_config_load_from(profile);
  std::optional<fs::path> vault;
  if (config.auth.access_token) vault = library_dir_of(profile, config);
  std::optional<fs::path> docs;
  if (vault) docs = *vault / "docs";
  std::optional<std::string> lib_id = vault ? library_id(*vault) : std::nullopt;
  fs::path export_dir = export_dir_of(config);
  if (as_json) {
    json j = {{"data_root", path_json_value(root)},
              {"profile", profile},
              {"vault", path_json_value(vault)},
              {"docs", path_json_value(docs)},
              {"library_id", lib_id ? json(*lib_id) : json(nullptr)},
              {"user_home_source", home_source_label()},
              {"export_dir", path_json_value(export_dir)}};
    out << j.dump() << "\n";
    return;
  }
  out << "数据目录  " << root.string() << "\n";
  if (auto home = user_home_override())
    out << "家目录    " << home->string() << "（来自环境变量 ORAV_USER_HOME）\n";
  out << "当前账号  " << profile << "\n";
  if (vault)
    out << "本机库    " << vault->string() << "\n";
  else
    out << "本机库    （未登录）\n";
}

}  // namespace varo
