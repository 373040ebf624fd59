/*
 * Takes the .csl files of one Zotero folder and stores those that pass the style check among the
 * user's own styles. The folder is settled first and listed in sorted order; accepted files go to
 * an added list, refused ones to a skipped list with a reason, and both lists feed the JSON or
 * text report. A dry run takes the same path but looks for a name clash instead of storing. A file
 * refused as a style is skipped, while another kind of error ends the run.
 */
#include "cli/commands/zotero_styles_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/import/zotero/detect.h"
#include "core/error/kinds.h"
#include "core/export/cli_text.h"
#include "core/items/text_util.h"
#include "core/library/cite/cite.h"
#include "core/library/cite/kiv_formatter.h"
#include "core/library/text.h"
#include "core/paths/paths.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// More than this many style files in one folder is not a style collection.
constexpr size_t kMaxStyleFiles = 2000;

const char* reason_label(const std::string& code) {
  if (code == "name_taken") return "与已有的同名";
  if (code == "unreadable") return "读不懂";
  if (code == "bad_name") return "文件名不合规";
  if (code == "no_bibliography") return "排不出参考文献";
  return "收不进来";
}

// Zotero's data folders to look in when none is given: the default one
// under the home folder.
// The data folders Zotero's own preferences name, then the default one.
std::vector<fs::path> zotero_data_candidates(const fs::path& home) {
  std::vector<fs::path> out;
  // Detection order is kept because styles_folder settles for the first candidate that has a
  // styles folder.
  for (const auto& c : zotero::zotero_detect(home)) out.push_back(c.data_dir);
  return out;
}

// A folder given by the user is not tested here: if it is missing, the error comes from
// style_files when it tries to list it. Without one, the candidates are tried in turn and the
// error names each path that was looked at.
fs::path styles_folder(const std::optional<std::string>& data_dir) {
  if (data_dir) return library::zotero_styles_dir(cli_path_arg(exporting::expand_tilde(*data_dir).string()));
  const fs::path home = core_user_home();
  const auto candidates = zotero_data_candidates(home);
  std::vector<std::string> looked;
  for (const auto& c : candidates) {
    const fs::path styles = library::zotero_styles_dir(c);
    std::error_code ec;
    if (fs::is_directory(styles, ec)) return styles;
    looked.push_back(styles.string());
  }
  if (looked.empty()) throw Error("没有找到 Zotero 的数据目录");
  std::string joined;
  for (const auto& l : looked) joined += (joined.empty() ? "" : "、") + l;
  throw Error(
      fmt::format("没找到 Zotero 的样式目录（看过：{}）。可以直接给出 Zotero 的数据目录：varo import "
                  "zotero-styles <数据目录>",
                  joined));
}

// Lists regular files whose extension is .csl in any ASCII case, so "B-TWO.CSL" counts while a
// directory named "folder.csl" does not.
std::vector<fs::path> style_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) throw io_error(ec, fmt::format("读不了 Zotero 的样式目录 {}", folder.string()));
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kc;
    if (!it->is_regular_file(kc) || kc) continue;
    if (items::ascii_lower(it->path().extension().string()) == ".csl") files.push_back(it->path());
  }
  // Directory order is unspecified, so the sort must come before the cut: it fixes which files
  // survive the limit and, for files sharing an id, which one comes first and wins.
  std::sort(files.begin(), files.end());
  if (files.size() > kMaxStyleFiles) files.resize(kMaxStyleFiles);
  return files;
}

struct Skipped {
  std::string file, reason, message;
};

int zotero_styles(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  const bool as_json = cli.json_anywhere || a.flag("json");
  const bool dry_run = a.flag("dry_run");

  const fs::path source = styles_folder(a.get("data_dir"));
  const auto files = style_files(source);
  auto& formatter = library::kiv_formatter();
  std::optional<fs::path> own_dir;
  // Looked up once, when the first accepted style needs it; a run in which every file is refused
  // never asks for the folder.
  auto own = [&]() -> const fs::path& {
    if (!own_dir) own_dir = library::custom_styles_dir();
    return *own_dir;
  };

  std::vector<library::StyleEntry> added;
  std::vector<Skipped> skipped;
  std::set<std::string> seen;
  for (const auto& path : files) {
    const std::string file_text = library::utf8_lossy(path.filename().string());
    {
      // An existing file that cannot be opened stops the run with an I/O error instead of being
      // listed as a bad style.
      std::ifstream probe(path, std::ios::binary);
      std::error_code ec;
      if (!probe && fs::exists(path, ec))
        throw io_error(std::error_code(errno, std::generic_category()),
                       fmt::format("读不了 {}", path.string()));
    }
    library::AcceptedStyle accepted;
    try {
      accepted = library::cite_style_check(formatter, path);
    } catch (const Error& e) {
      // Only errors carrying a CiteError concern the style itself and become a skipped row. Others
      // are rethrown, and styles stored earlier in the loop stay stored.
      if (!e.find<library::CiteError>()) throw;
      auto row = library::style_skip_row(file_text, e);
      skipped.push_back({file_text, row.code, row.message});
      continue;
    }
    const std::string id = accepted.entry.id;
    // Claimed in dry and real runs alike, before the user's folder is consulted. With dup.CSL and
    // dup.csl, the second gets the message about this batch, even if the id is also taken on disk.
    if (!seen.insert(id).second) {
      skipped.push_back({file_text, "name_taken", fmt::format("这一批里已经有一份叫「{}」的样式", id)});
      continue;
    }
    if (dry_run) {
      std::error_code ec;
      // exists() follows links and is false for a dangling one, so is_symlink() is needed for such
      // a link to count as a taken name too.
      if (fs::exists(own() / (id + ".csl"), ec) || fs::is_symlink(own() / (id + ".csl"), ec)) {
        skipped.push_back({file_text, "name_taken", fmt::format("已经有一份叫「{}」的自备样式", id)});
        continue;
      }
      added.push_back(accepted.entry);
      continue;
    }
    try {
      // The entry reported is the one the store returns, not the one from the check.
      added.push_back(library::custom_style_store(own(), accepted));
    } catch (const Error& e) {
      if (!e.find<library::CiteError>()) throw;
      auto row = library::style_skip_row(file_text, e);
      skipped.push_back({file_text, row.code, row.message});
    }
  }

  // Skipped files do not change the exit code: both report forms return 0, even when nothing was
  // added.
  if (as_json) {
    json j = json::object();
    j["source"] = source.string();
    j["added"] = json::array();
    for (const auto& s : added) j["added"].push_back(json{{"id", s.id}, {"name", s.name}});
    j["skipped"] = json::array();
    for (const auto& s : skipped)
      j["skipped"].push_back(json{{"file", s.file}, {"message", s.message}, {"reason", s.reason}});
    out << j.dump() << "\n";
    return 0;
  }
  out << fmt::format("读的是 {}\n", source.string());
  out << fmt::format("{} {} 份引用样式\n", dry_run ? "将收" : "收了", added.size());
  for (const auto& s : added) out << fmt::format("  {}（标识 {}）\n", s.name, s.id);
  if (!skipped.empty()) {
    out << fmt::format("跳过 {} 份：\n", skipped.size());
    // The text report shows the short label for the reason code; the detailed message appears only
    // in the JSON.
    for (const auto& s : skipped) out << fmt::format("  {}：{}\n", s.file, reason_label(s.reason));
  }
  return 0;
}

}  // namespace

void zotero_styles_install() { set_subcommand_handler(CommandKind::Import, "zotero-styles", zotero_styles); }

}  // namespace varo::cli
