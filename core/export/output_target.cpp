/*
 * Chooses where an export lands and puts it there in two steps. A land_* call picks the target,
 * creates an empty temporary beside it and records the target in the caller's claims; the caller
 * fills the temporary, then calls landing_commit to move it into place or landing_discard to drop
 * it. One batch shares its claims because a chosen target is not on disk until commit, so a disk
 * check alone could hand out the same name twice. Names written by temp_name are read back by
 * split_temp and temp_owner_pid, so these must change together.
 */
#include "core/export/output_target.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>

#include "core/config/app_config.h"
#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/export/images.h"
#include "core/fs/safe_files.h"
#include "core/paths/paths.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::exporting {

namespace fs = std::filesystem;

namespace {

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts the counters stamp_suffix can write, "2" to "999". "1" is refused because the first copy
// carries no counter, "02" because of its leading zero. The length test comes before stoi and
// keeps it from overflowing.
bool valid_counter(std::string_view s) {
  if (!digits(s) || s[0] == '0' || s.size() > 3) return false;
  int k = std::stoi(std::string(s));
  return k >= 2 && k <= 999;
}

std::string output_target_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

fs::path folder_of(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

using platform::exists_nofollow;

// True only for a well-formed tail whose process is neither this one nor running. If the number
// has since passed to another live process, the leftover stays.
bool dead_foreign(std::string_view tail) {
  auto pid = temp_owner_pid(tail);
  if (!pid) return false;
  int id = static_cast<int>(*pid);
  return id != platform::current_pid() && !platform::process_alive(id);
}

// Leftover temporaries of dead processes: name = "." + X + ".varo-new-" + T.
template <class Pred>
void clean_stale(const fs::path& folder, Pred qualifies) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  // Entries are gathered before the callback runs, since it deletes files and would otherwise
  // change the folder under the iterator. The callback's result is not used; it does the removing
  // itself.
  std::vector<fs::directory_entry> found;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    found.push_back(*it);
  }
  for (const auto& e : found) qualifies(e);
}

// Splits ".a.pdf.varo-new-321-2" into "a.pdf" and "321-2"; the 10 below is the length of
// ".varo-new-".
std::optional<std::pair<std::string, std::string>> split_temp(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  size_t at = name.find(".varo-new-", 1);
  if (at == std::string::npos) return std::nullopt;
  return std::pair{name.substr(1, at - 1), name.substr(at + 10)};
}

// The temporary sits in the target's own folder so that the final move is a rename within one
// folder. For a.pdf and process 321 the names run .a.pdf.varo-new-321, .a.pdf.varo-new-321-1 and
// so on.
fs::path temp_name(const fs::path& target, int i) {
  std::string name = target.has_filename() ? target.filename().string() : ".";
  std::string n = "." + name + ".varo-new-" + std::to_string(platform::current_pid());
  if (i > 0) n += "-" + std::to_string(i);
  return folder_of(target) / n;
}

}  // namespace

std::string OutDirError::message() const {
  return kind == Missing
             ? "导出位置 " + folder.string() + " 不在了，换一个（varo config export-dir <文件夹>）"
             : "导出位置 " + folder.string() + " 写不进，换一个（varo config export-dir <文件夹>）";
}
std::optional<std::string> OutDirError::code() const {
  return std::string(kind == Missing ? "out_dir_missing" : "out_dir_not_writable");
}

fs::path resolve_out_dir(const std::optional<fs::path>& out_dir) {
  fs::path folder;
  if (out_dir) {
    std::error_code ec;
    folder = out_dir->empty() ? fs::path() : fs::absolute(*out_dir, ec);
    if (out_dir->empty() || ec)
      throw Error(ec ? ec.message() : std::string("空路径")).wrap("认不出 " + out_dir->string());
  } else {
    folder = export_dir_of(app_config_load());
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw Error::of(OutDirError{OutDirError::Missing, folder});
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // Writability is tested by really creating a file, exclusively ("x") so that nothing existing
  // can be truncated. The process number and nanoseconds keep the probes of two running exports
  // apart.
  fs::path probe =
      folder / (".varo-probe-" + std::to_string(platform::current_pid()) + "-" + std::to_string(nanos));
  std::FILE* f = std::fopen(probe.c_str(), "wbx");
  if (!f) throw Error::of(OutDirError{OutDirError::NotWritable, folder});
  std::fclose(f);
  fs::remove(probe, ec);
  return folder;
}

std::string export_time_tag() {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  // The result is 14 digits long, and the clean-up code below recognises stamped names by that
  // length, so a change of format must be made there too.
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

std::string stamp_suffix(std::string_view tag, std::uint32_t n) {
  return n == 1 ? std::string(tag) : std::string(tag) + "-" + std::to_string(n);
}

// Gives different spellings of one target the same key by resolving its folder: out/a.pdf and
// out/../out/a.pdf match. The last name is left as it stands, because the target may not exist
// yet. When the folder cannot be resolved, the path itself is the key.
fs::path landing_key(const fs::path& path) {
  if (!path.has_filename()) return path;
  std::error_code ec;
  fs::path parent = folder_of(path);
  fs::path c = fs::canonical(parent, ec);
  if (ec) return path;
  return c / path.filename();
}

// "321-2" gives 321, while "321-" and "x" give nothing. At most 10 digits reach stoull, so it
// cannot overflow, and values above 32 bits are refused.
std::optional<std::uint32_t> temp_owner_pid(std::string_view tail) {
  std::string_view id = tail;
  size_t dash = tail.find('-');
  if (dash != std::string_view::npos) {
    if (!digits(tail.substr(dash + 1))) return std::nullopt;
    id = tail.substr(0, dash);
  }
  if (!digits(id) || id.size() > 10) return std::nullopt;
  unsigned long long v = std::stoull(std::string(id));
  if (v > 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

fs::path make_temp_file(const fs::path& target) {
  for (int i = 0; i < 100; ++i) {
    fs::path p = temp_name(target, i);
    // Exclusive creation takes the name in one step; a name already there moves on to the next
    // number, and other errors stop at once. The empty file stays behind for the caller to fill.
    std::FILE* f = std::fopen(p.c_str(), "wbx");
    if (f) {
      std::fclose(f);
      return p;
    }
    if (errno != EEXIST) throw Error(std::strerror(errno)).wrap("建不了 " + p.string());
  }
  throw Error(target.string() + " 的暂存文件太多，先清理再试");
}

fs::path make_temp_folder(const fs::path& target) {
  for (int i = 0; i < 100; ++i) {
    fs::path p = temp_name(target, i);
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      // A journal left from an earlier folder of this name would be taken for the new folder's
      // own, since commit and discard delete what is at that path. The fresh folder is dropped and
      // the next number tried.
      if (exists_nofollow(list_sidecar_path(p))) {
        fs::remove(p, ec);
        continue;
      }
      return p;
    }
    if (ec && ec != std::errc::file_exists) throw Error(ec.message()).wrap("建不了 " + p.string());
  }
  throw Error(target.string() + " 的暂存文件太多，先清理再试");
}

void remove_folder_quietly(const fs::path& folder) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is left alone and its target is
  // not emptied. The journal is removed even when the folder is gone.
  auto st = fs::symlink_status(folder, ec);
  if (!ec && fs::is_directory(st)) fs::remove_all(folder, ec);
  fs::remove(list_sidecar_path(folder), ec);
}

// Takes the first free name out of 999. For note.md, tag T and pdf that is noteT.pdf, then
// noteT-2.pdf, skipping names claimed in this batch or present on disk.
ExportLanding land_stamped_file(const fs::path& input, const fs::path& folder, const std::string& ext,
                                const std::string& tag, LandingClaims& claims) {
  if (!input.has_stem()) throw Error("正文路径没有文件名");
  std::string stem = input.stem().string();
  for (std::uint32_t n = 1; n <= 999; ++n) {
    fs::path cand = folder / (stem + stamp_suffix(tag, n) + "." + ext);
    if (claims.count(landing_key(cand)) || exists_nofollow(cand)) continue;
    clean_stale(folder, [&](const fs::directory_entry& e) {
      auto parts = split_temp(e.path().filename().string());
      if (!parts) return;
      const auto& [x, t] = *parts;
      size_t dot = x.rfind('.');
      if (dot == std::string::npos) return;
      std::string s = x.substr(0, dot), e_ext = output_target_lower(x.substr(dot + 1));
      static const std::set<std::string> kinds = {"pdf", "docx", "epub", "html"};
      if (!kinds.count(e_ext) || e_ext != output_target_lower(ext)) return;
      bool match = s == stem;
      // A leftover counts as this note's when its name is the bare stem or the stem plus 14
      // digits, with or without a counter. With a 14-digit tag T, noteT-2 is cut to noteT, and
      // what remains before the digits is note. A leftover of note2 leaves note2 there and is not
      // touched.
      if (!match) {
        std::vector<std::string> tries;
        size_t h = s.rfind('-');
        if (h != std::string::npos && valid_counter(s.substr(h + 1))) tries.push_back(s.substr(0, h));
        tries.push_back(s);
        for (const auto& x2 : tries) {
          if (x2.size() > 14 && digits(x2.substr(x2.size() - 14)) && x2.substr(0, x2.size() - 14) == stem) {
            match = true;
            break;
          }
        }
      }
      if (!match || !dead_foreign(t)) return;
      std::error_code ec;
      auto st = e.symlink_status(ec);
      if (ec || fs::is_directory(st) || fs::is_symlink(st)) return;
      fs::remove(e.path(), ec);
    });
    fs::path temp = make_temp_file(cand);
    claims.insert(landing_key(cand));
    return ExportLanding{ExportLanding::StampedFile, cand, temp, stem, tag, ext, n};
  }
  throw Error(folder.string() + " 里同一秒已有 999 份 " + input.string() + " 的导出，稍等一秒再试");
}

ExportLanding land_stamped_folder(const fs::path& input, const fs::path& folder, const std::string& tag,
                                  LandingClaims& claims) {
  if (!input.has_stem()) throw Error("正文路径没有文件名");
  std::string stem = input.stem().string();
  for (std::uint32_t n = 1; n <= 999; ++n) {
    fs::path cand = folder / (stem + stamp_suffix(tag, n));
    if (claims.count(landing_key(cand)) || exists_nofollow(cand)) continue;
    clean_stale(folder, [&](const fs::directory_entry& e) {
      std::string name = e.path().filename().string();
      bool list = name.size() > 5 && name.compare(name.size() - 5, 5, ".list") == 0;
      // A leftover can be the temporary folder or its journal, whose name is the folder's plus
      // ".list". Either one leads to removing both, so a journal whose folder is gone is cleared
      // too.
      if (list) name = name.substr(0, name.size() - 5);
      if (name.empty()) return;
      auto parts = split_temp(name);
      if (!parts) return;
      const auto& [x, t] = *parts;
      if (x.rfind(stem, 0) != 0) return;
      std::string rest = x.substr(stem.size());
      size_t dash = rest.find('-');
      if (dash != std::string::npos) {
        if (!valid_counter(rest.substr(dash + 1))) return;
        rest = rest.substr(0, dash);
      }
      if (rest.size() != 14 || !digits(rest) || !dead_foreign(t)) return;
      std::error_code ec;
      auto st = e.symlink_status(ec);
      if (ec || fs::is_symlink(st)) return;
      if (list) {
        if (fs::is_directory(st)) return;
        remove_folder_quietly(folder / name);
      } else if (fs::is_directory(st)) {
        remove_folder_quietly(e.path());
      }
    });
    fs::path temp = make_temp_folder(cand);
    claims.insert(landing_key(cand));
    return ExportLanding{ExportLanding::StampedFolder, cand, temp, stem, tag, "", n};
  }
  throw Error(folder.string() + " 里同一秒已有 999 份 " + input.string() + " 的导出，稍等一秒再试");
}

ExportLanding land_at_file(const fs::path& path, bool replace, LandingClaims& claims) {
  ExportLanding l;
  l.target = path;
  fs::path key = landing_key(path);
  if (claims.count(key)) {
    l.kind = ExportLanding::ClaimedInBatch;
    return l;
  }
  if (path.has_filename()) {
    std::string want = path.filename().string();
    clean_stale(folder_of(path), [&](const fs::directory_entry& e) {
      auto parts = split_temp(e.path().filename().string());
      if (!parts || parts->first != want || !dead_foreign(parts->second)) return;
      std::error_code ec;
      auto st = e.symlink_status(ec);
      if (ec || fs::is_directory(st) || fs::is_symlink(st)) return;
      fs::remove(e.path(), ec);
    });
  }
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw Error(ec.message()).wrap("读不出 " + path.string());
  if (!fs::exists(st)) {
    l.temp = make_temp_file(path);
    l.kind = ExportLanding::NewFile;
  } else if (!replace) {
    // Exists carries no temporary, so nothing will be written. The path is still claimed below,
    // and asking for it again in the batch gives ClaimedInBatch.
    l.kind = ExportLanding::Exists;
  } else if (fs::is_directory(st) || fs::is_symlink(st)) {
    throw Error(path.string() + " 不是普通文件（文件夹或软链），没有动它");
  } else {
    l.temp = make_temp_file(path);
    l.kind = ExportLanding::ReplaceFile;
  }
  claims.insert(key);
  return l;
}

ExportLanding land_at_folder(const fs::path& path, bool replace, LandingClaims& claims) {
  ExportLanding l;
  l.target = path;
  fs::path key = landing_key(path);
  if (claims.count(key)) {
    l.kind = ExportLanding::ClaimedInBatch;
    return l;
  }
  if (path.has_filename()) {
    std::string want = path.filename().string();
    fs::path dir = folder_of(path);
    clean_stale(dir, [&](const fs::directory_entry& e) {
      std::string name = e.path().filename().string();
      bool list = name.size() > 5 && name.compare(name.size() - 5, 5, ".list") == 0;
      if (list) name = name.substr(0, name.size() - 5);
      auto parts = split_temp(name);
      if (!parts || parts->first != want || !dead_foreign(parts->second)) return;
      std::error_code ec;
      auto st = e.symlink_status(ec);
      if (ec || fs::is_symlink(st)) return;
      if (list && !fs::is_directory(st))
        remove_folder_quietly(dir / name);
      else if (!list && fs::is_directory(st))
        remove_folder_quietly(e.path());
    });
  }
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw Error(ec.message()).wrap("读不出 " + path.string());
  if (!fs::exists(st)) {
    l.temp = make_temp_folder(path);
    l.kind = ExportLanding::NewFolder;
  } else if (!fs::is_directory(st) || fs::is_symlink(st)) {
    throw Error(path.string() + " 是个文件（不是文件夹），没有动它：-o 换一个不存在的文件夹路径");
  } else if (replace) {
    throw Error("导出成文件夹时不替换已有的 " + path.string() +
                "：换一个 -o 路径，或不给 -o（放进导出位置、名字带导出时间）");
  } else {
    l.kind = ExportLanding::Exists;
  }
  claims.insert(key);
  return l;
}

namespace {

// Moves without replacing; false when the target exists.
bool move_nc(const fs::path& from, const fs::path& to) {
  try {
    return platform::rename_no_replace(from, to);
  } catch (const std::system_error& e) {
    throw Error(e.code().message());
  }
}

// A stamped name can be taken by another process between landing and commit, so the move tries the
// following numbers instead of failing: with n at 1 and noteT.pdf taken, noteT-2.pdf is next. When
// a move fails or the numbers run out, the temporary is discarded before the error is thrown.
LandOutcome commit_stamped(const ExportLanding& l, bool folder) {
  fs::path dir = folder_of(l.target);
  for (std::uint32_t m = l.n; m <= 999; ++m) {
    fs::path t = m == l.n ? l.target
                          : dir / (l.stem + stamp_suffix(l.tag, m) + (folder ? std::string() : "." + l.ext));
    try {
      if (move_nc(*l.temp, t)) {
        if (folder) {
          std::error_code ec;
          // The journal lies beside the temporary folder and does not move with it, so it is
          // removed on its own.
          fs::remove(list_sidecar_path(*l.temp), ec);
        }
        return LandOutcome::Landed;
      }
    } catch (const Error& e) {
      landing_discard(l);
      throw e.with((folder ? "没能放到 " : "没能写到 ") + t.string());
    }
  }
  landing_discard(l);
  throw Error(dir.string() + " 里同一秒已有 999 份这样的导出，稍等一秒再试");
}

}  // namespace

LandOutcome landing_commit(const ExportLanding& l) {
  std::error_code ec;
  switch (l.kind) {
    case ExportLanding::NewFile:
      try {
        if (move_nc(*l.temp, l.target)) return LandOutcome::Landed;
      } catch (const Error& e) {
        fs::remove(*l.temp, ec);
        throw e.with("没能写到 " + l.target.string());
      }
      fs::remove(*l.temp, ec);
      return LandOutcome::TakenMeanwhile;
    case ExportLanding::ReplaceFile: {
      // The target is looked at again because time has passed since landing. If it is gone, or is
      // now a folder or link, the new file is dropped and nothing goes to the trash.
      auto st = fs::symlink_status(l.target, ec);
      if (ec || !fs::exists(st) || fs::is_directory(st) || fs::is_symlink(st)) {
        fs::remove(*l.temp, ec);
        throw Error(l.target.string() + " 已不是原来那个文件，没有替换");
      }
      try {
        // The old file has to go first, since the move refuses an existing target.
        move_to_trash(l.target);
      } catch (const Error& e) {
        fs::remove(*l.temp, ec);
        throw e.with("旧的 " + l.target.string() + " 没能移到回收站，没有替换");
      }
      bool ok = false;
      std::string why = "目标又出现了";
      try {
        ok = move_nc(*l.temp, l.target);
      } catch (const Error& e) {
        why = e.message();
      }
      // By now the old file is in the trash, so the temporary is kept as the finished new copy and
      // the message says where it lies.
      if (!ok)
        throw Error(why).wrap("旧的 " + l.target.string() + " 已移到回收站（可找回）；新的写好了，在 " +
                              l.temp->string() + "，但没能放到原处");
      return LandOutcome::Replaced;
    }
    case ExportLanding::StampedFile:
      return commit_stamped(l, false);
    case ExportLanding::NewFolder:
      try {
        if (move_nc(*l.temp, l.target)) {
          fs::remove(list_sidecar_path(*l.temp), ec);
          return LandOutcome::Landed;
        }
      } catch (const Error& e) {
        remove_folder_quietly(*l.temp);
        throw e.with("没能放到 " + l.target.string());
      }
      remove_folder_quietly(*l.temp);
      return LandOutcome::TakenMeanwhile;
    case ExportLanding::StampedFolder:
      return commit_stamped(l, true);
    case ExportLanding::Exists:
    case ExportLanding::ClaimedInBatch:
      return LandOutcome::Landed;
  }
  return LandOutcome::Landed;
}

// Deletes the temporary alone; the claim stays, as the claims are not passed in. Do not call it
// after a failed replace that reports the temporary's path, because that would delete the new file
// the message points to.
void landing_discard(const ExportLanding& l) {
  if (!l.temp) return;
  std::error_code ec;
  if (l.kind == ExportLanding::NewFolder || l.kind == ExportLanding::StampedFolder)
    remove_folder_quietly(*l.temp);
  else
    fs::remove(*l.temp, ec);
}

}  // namespace varo::exporting
