/*
 * Moves the user's own site rules from the "adapters" folder to "siterules" under the same root,
 * and derives from the outcome where rules are read. The move fills a MoveReport; the source
 * functions turn that report into one main folder plus single files left on the other side. When
 * the move fails, the old folder stays the main one, so rules remain in use either way. Apart from
 * this, old YAML rule files are scanned and described to the user, without being changed.
 */
#include "core/web/user_siterules.h"

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/error/error.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "core/siterule/rule_load.h"
#include "libs/platform/file_lock.h"

namespace varo::siterules {

namespace fs = std::filesystem;

const char* const kSiteRulesDocsUrl = "https://varo.app/docs/siterules";

namespace {

std::string path_text(const fs::path& p) { return library::utf8_lossy(p.string()); }

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// symlink_status looks at the link itself; plain status would follow it and never report a link.
bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// A dangling link counts as present, so a move does not replace it. A path whose status cannot be
// read counts as absent.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// False for a link to a folder, which keeps the merge below from walking into a linked tree.
bool dir_exists_no_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

// Sorted entry names, ".DS_Store" left out.
std::vector<std::string> list_dir_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) throw std::system_error(ec);
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string n = it->path().filename().string();
    if (n != ".DS_Store") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Moves entry by entry and never overwrites: what exists on both sides stays in the old folder as
// a conflict. A missing, empty or non-folder source leaves the report blank, which means there was
// nothing to do. On the first real failure the moves already made are undone.
void move_folder(MoveReport& r) {
  const fs::path& from = r.old_dir;
  const fs::path& to = r.new_dir;
  if (!exists_no_follow(from)) return;
  if (is_link(from)) {
    std::error_code ec;
    // Only a link that leads to a folder is reported; setting the error keeps that folder as the
    // rule source. A dangling link is passed over.
    if (fs::is_directory(from, ec))
      r.error = path_text(from) +
                " 是软链（链到别处的文件夹），不搬，照旧从它读；要搬就自己把里面的规则挪进 " + path_text(to);
    return;
  }
  if (!dir_exists_no_link(from)) return;
  std::vector<std::string> names;
  try {
    names = list_dir_names(from);
  } catch (const std::system_error& e) {
    r.error = path_text(from) + " 读不了：" + e.code().message();
    return;
  }
  if (names.empty()) return;
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) {
    r.error = "建不了 " + path_text(to) + "：" + ec.message();
    return;
  }
  // A stack, filled in reverse so that names come out in order.
  std::vector<std::string> stack(names.rbegin(), names.rend());
  std::optional<std::pair<std::string, std::string>> failure;
  while (!stack.empty() && !failure) {
    std::string name = stack.back();
    stack.pop_back();
    fs::path src = from / name, dst = to / name;
    if (is_link(src)) {
      // Links stay where they are, since a relative one would point elsewhere after a move. They
      // are listed so that siterule_sources_for can read them in place.
      r.links.push_back(name);
      continue;
    }
    if (!exists_no_follow(dst)) {
      // With no target present, one rename carries a whole subtree.
      fs::rename(src, dst, ec);
      if (!ec) {
        r.moved.push_back(name);
        if (!exists_no_follow(dst) || exists_no_follow(src))
          failure = {name, "挪完核对不上（目标不在，或源还在）"};
      } else if (exists_no_follow(dst) && exists_no_follow(src)) {
        // The target appeared after the check above: treated like any other name present on both
        // sides.
        r.conflicts.push_back(name);
      } else if (!exists_no_follow(src) && exists_no_follow(dst)) {
        // Source gone and target there: the entry has already arrived by other means. It is not
        // added to `moved`, so an undo leaves it alone.
        continue;
      } else {
        failure = {name, ec.message()};
      }
      continue;
    }
    // Folders on both sides are merged by queueing the children, again in reverse: for "a" holding
    // x and y, "a/y" is pushed first and "a/x" is handled first. The source folder itself stays.
    if (dir_exists_no_link(src) && dir_exists_no_link(dst)) {
      try {
        auto inner = list_dir_names(src);
        for (auto i = inner.rbegin(); i != inner.rend(); ++i) stack.push_back(name + "/" + *i);
      } catch (const std::system_error&) {
        r.conflicts.push_back(name);
      }
    } else {
      r.conflicts.push_back(name);
    }
  }
  // Conflicts and links alone are no failure; the new folder then becomes the source.
  if (!failure) return;
  std::string err = failure->first + " 挪不过去：" + failure->second;
  // Undo. An entry that cannot go back is recorded as stranded and read from the new folder.
  // `moved` is cleared afterwards, so the report does not claim moves that were reversed.
  for (const auto& name : r.moved) {
    fs::rename(to / name, from / name, ec);
    if (ec) r.stranded.push_back(name);
  }
  if (!r.stranded.empty())
    err += "；这几项已挪到 " + path_text(to) + "、没能挪回（照样从那里读）：" + join(r.stranded, "、");
  r.moved.clear();
  r.error = err;
}

}  // namespace

// Returns nothing when there is nothing to tell, which callers take as "use the default folder". A
// report with an error means the old folder is still in use.
std::optional<MoveReport> siterules_folder_move_at(const fs::path& root) {
  MoveReport r;
  r.old_dir = root / "adapters";
  r.new_dir = root / "siterules";
  const fs::path lock_path = root / ".siterules-move.lock";
  try {
    std::optional<platform::FileLock> lock;
    // The lock is asked for only when there is an old folder, so the usual start needs none. The
    // existence is checked again next: if another process has finished the move meanwhile, a
    // missing lock is no error and move_folder returns at once. The lock is held until the end of
    // the try block, over the whole move.
    if (exists_no_follow(r.old_dir)) lock = platform::FileLock::try_acquire(lock_path);
    if (exists_no_follow(r.old_dir) && !lock)
      r.error =
          "拿不到搬家用的锁，这次不搬：" + std::error_code(EWOULDBLOCK, std::generic_category()).message();
    else
      move_folder(r);
  } catch (const std::system_error& e) {
    r.error = "拿不到搬家用的锁，这次不搬：" + e.code().message();
  }
  const std::string from = path_text(r.old_dir), to = path_text(r.new_dir);
  if (r.error)
    spdlog::warn("自己写的站点规则没能从 {} 搬到 {}（这次照旧从老地方读）：{}", from, to, *r.error);
  else if (!r.moved.empty())
    spdlog::info("自己写的站点规则从 {} 搬到了 {}（{} 项）", from, to, r.moved.size());
  if (!r.conflicts.empty())
    spdlog::warn("{} 里已有同名的，这几项没搬、留在 {}：{}", to, from, join(r.conflicts, "、"));
  if (!r.links.empty())
    spdlog::info("{} 里这几项是软链，没搬，规则照旧从那里读：{}", from, join(r.links, "、"));
  if (r.error || !r.moved.empty() || !r.conflicts.empty() || !r.links.empty() || !r.stranded.empty())
    return r;
  return std::nullopt;
}

// Runs the move at most once per process and hands the same report to every later caller. An
// exception other than Error leaves call_once unfinished, so the next call tries again.
const std::optional<MoveReport>& siterules_folder_move() {
  static std::once_flag once;
  static std::optional<MoveReport> report;
  std::call_once(once, [] {
    try {
      report = siterules_folder_move_at(data_root());
    } catch (const Error&) {
      report.reset();  // no data root: nothing to move
    }
  });
  return report;
}

// Without a report the default folder is used. After a successful move it is the new folder plus
// the links left in the old one; after a failed move, the old folder plus the stranded entries in
// the new one. Conflicts are not added, because the new folder already has an entry of that name.
std::optional<SiteRuleSources> siterule_sources_for(const fs::path& default_dir,
                                                    const std::optional<MoveReport>& move) {
  if (!move) return SiteRuleSources{default_dir, {}};
  SiteRuleSources s;
  if (!move->error) {
    s.dir = move->new_dir;
    for (const auto& n : move->links) s.extra_files.push_back(move->old_dir / n);
  } else {
    s.dir = move->old_dir;
    for (const auto& n : move->stranded) s.extra_files.push_back(move->new_dir / n);
  }
  return s;
}

std::pair<std::vector<fs::path>, std::vector<std::string>> siterule_files_for(
    const fs::path& default_dir, const std::optional<MoveReport>& move) {
  // Each branch of siterule_sources_for returns a value, which the dereferences below rely on.
  auto sources = siterule_sources_for(default_dir, move);
  auto out = siterule::siterules_folder_list(sources->dir);
  out.first.insert(out.first.end(), sources->extra_files.begin(), sources->extra_files.end());
  return out;
}

std::string legacy_key_hint(const std::string& key) {
  static const std::map<std::string, std::string> hints = {
      {"rewrite", "改写网址：新格式不支持（规则只读页面本身，不另发请求），删掉这一项"},
      {"headers", "自定义请求头：新格式不支持（规则不发请求），删掉这一项"},
      {"user_agent", "自定义 User-Agent：新格式不支持（varo 访问网页统一用自己的标识），删掉这一项"},
      {"json",
       "从页面内嵌的 JSON 取正文：新格式不支持；条目信息可改用 jsonld 取法，正文改用 body 节的 css 取法"},
      {"raw_markdown", "取接口返回的原始 Markdown：新格式不支持（规则只读页面），删掉这一项"},
  };
  auto it = hints.find(key);
  return it != hints.end() ? it->second : "旧格式里也没有这一项（可能写错了），删掉或照新格式改写";
}

// Throws Error when the folder cannot be opened. A file that cannot be read or parsed still gets
// an entry, so the user hears of it. Hidden files are skipped, and a link to a regular file counts
// as one.
std::vector<OldYamlRuleFile> site_rules_legacy_scan(const fs::path& dir) {
  std::vector<fs::path> paths;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) throw Error("目录读不了：" + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<OldYamlRuleFile> out;
  for (const auto& p : paths) {
    const std::string name = p.filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (!fs::is_regular_file(p, ec)) continue;
    const std::string ext = p.extension().string();
    if (ext != ".yaml" && ext != ".yml") continue;
    OldYamlRuleFile f;
    f.name = library::utf8_lossy(name);
    auto text = siterule::rule_file_read(p);
    if (text.text) {
      try {
        YAML::Node root = YAML::Load(*text.text);
        if (root.IsMap()) {
          // Set only for a map at the top level; a list or a plain scalar parses but is no rule.
          f.readable = true;
          // The keys the report explains how to carry over. Any other top-level key is recorded as
          // unsupported; keys nested under "selectors" are not looked at.
          static const char* const kept[] = {"name", "version", "domain", "aliases", "selectors"};
          for (const auto& kv : root) {
            if (!kv.first.IsScalar()) continue;
            const std::string key = kv.first.Scalar();
            if (std::find(std::begin(kept), std::end(kept), key) == std::end(kept))
              f.unsupported.push_back(key);
          }
        }
      } catch (const YAML::Exception&) {
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Builds the text only; an empty list gives an empty string.
std::string site_rules_legacy_report(const fs::path& dir, const std::vector<OldYamlRuleFile>& files) {
  if (files.empty()) return "";
  std::string out = "站点规则改用 TOML 格式了。" + path_text(dir) + " 里有 " + std::to_string(files.size()) +
                    " 份旧的 YAML 规则现在不生效（文件原样留着，没有改动、删除，也不会自动转换）：\n";
  for (const auto& f : files) {
    // Must be tested first: an unreadable file has no unsupported keys either and would otherwise
    // be described as easy to convert.
    if (!f.readable) {
      out += "  · " + f.name + "：读不出来（不是有效的 YAML，或文件太大），请对照原文件内容改写\n";
    } else if (!f.unsupported.empty()) {
      out += "  · " + f.name + "：用到了新格式不支持的写法——\n";
      for (const auto& k : f.unsupported) out += "      " + k + "：" + legacy_key_hint(k) + "\n";
    } else {
      out += "  · " + f.name + "：没有新格式不支持的写法，照下面的改法改写即可\n";
    }
  }
  out +=
      "怎么改：照新格式写一份同名的 .toml，放进同一个文件夹——第一行 schema = \"varo.siterule/2\"；id "
      "与文件名相同；name 照抄成 label；domain 与 aliases 写进 match = { hosts = [\"…\"] }；写一条 "
      "[[detect]] type = "
      "\"webpage\"（或别的条目类型）；selectors.title 写进 [item.webpage] 的 title = [{ css = \"…\" }]；"
      "selectors.content 写进 [[sections]] key = \"body\" 的 from = [{ css = \"…\" }]；version 不用写。"
      "每种类型能写哪些字段：varo siterule schema。改好、确认生效后，旧的 YAML "
      "文件由你自己决定删不删。格式说明：";
  out += kSiteRulesDocsUrl;
  return out;
}

}  // namespace varo::siterules
