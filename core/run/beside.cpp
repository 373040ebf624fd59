/*
 * Lets a conversion write its body and images to a staging folder and moves them to their
 * destination in a library once that library can be locked. beside_stage_begin registers a stage
 * under its staged body path; beside_place_body or beside_stage_abandon takes it out again, so a
 * stage is ended once. A result that cannot be placed is parked, and the reason can be looked up
 * by the parked path. A marker file next to the staging folder lets a later beside_stage_sweep
 * clear what an ended process left. The tables are process-wide, with a mutex for each kind of
 * state.
 */
#include "core/run/beside.h"

#include "core/fs/created_folders.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "core/error/kinds.h"
#include "core/landing/folders.h"
#include "core/library/handle.h"
#include "core/run/placement.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::landing {

using namespace std::chrono;

namespace {

std::mutex g_stages_mu;
std::map<fs::path, BesideStage>& stages() {
  static std::map<fs::path, BesideStage> m;
  return m;
}
std::mutex g_roots_mu;
// Stages with the same root share one path object, and the entry goes when the last of them is
// released.
std::map<fs::path, std::shared_ptr<const fs::path>>& roots() {
  static std::map<fs::path, std::shared_ptr<const fs::path>> m;
  return m;
}
std::mutex g_unplaced_mu;
std::map<fs::path, std::string>& unplaced() {
  static std::map<fs::path, std::string> m;
  return m;
}
std::mutex g_tidy_mu;
// Both hold library roots: those whose full wait ran out, which later placements do not wait for
// again, and those whose waiting notice was already printed.
std::set<fs::path> g_tidy_wait_spent, g_tidy_notice_shown;
std::atomic<uint64_t> g_counter{0};

Error not_real_folder(const fs::path& p) {
  return Error(fmt::format("{} 不是文件夹（软链不认）", p.string()));
}

// symlink_status does not follow links, so a link to a folder does not count, and neither does a
// missing path.
bool real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

Error already_exists(const fs::path& p) {
  IoError e;
  e.kind = IoKind::AlreadyExists;
  e.text = fmt::format("{} 已存在", p.string());
  return Error::of(e);
}

std::shared_ptr<const fs::path> root_share(const fs::path& root) {
  std::lock_guard lk(g_roots_mu);
  auto& slot = roots()[root];
  if (!slot) slot = std::make_shared<const fs::path>(root);
  return slot;
}

void stage_root_release(std::shared_ptr<const fs::path>& held) {
  if (!held) return;
  std::lock_guard lk(g_roots_mu);
  // The table and held make a use count of 2; a third owner is another stage that still needs the
  // entry. root_share hands out copies under this same mutex, so the test and the erase belong
  // together.
  auto it = roots().find(*held);
  // Only the table and this stage still hold it.
  if (it != roots().end() && it->second == held && held.use_count() <= 2) roots().erase(it);
  held.reset();
}

void stage_cleanup(const BesideStage& s) {
  std::error_code ec;
  // The marker goes last: if the process ends in between, a later sweep still finds the folder
  // through it.
  if (real_folder(s.staging_folder)) fs::remove_all(s.staging_folder, ec);
  fs::remove(s.marker_path, ec);
}

bool is_file_name_char(unsigned char c) {
  return c >= 0x80 || std::isalnum(c) || c == '.' || c == '_' || c == '-';
}

bool cross_device(const std::system_error& e) { return e.code() == std::errc::cross_device_link; }

// Renames without replacing; throws the system error of a failed rename.
void rename_refusing_existing(const fs::path& from, const fs::path& to) {
  if (!platform::rename_no_replace(from, to)) throw already_exists(to);
}

}  // namespace

fs::path subfolder_ensure(const fs::path& folder, const std::string& name) {
  fs::path child = folder / name;
  std::error_code ec;
  fs::create_directory(child, ec);
  // file_exists is let through so that the check below can name the obstacle, for example a plain
  // file with that name.
  if (ec && ec != std::errc::file_exists) throw io_error(ec, fmt::format("建不出 {}", child.string()));
  if (!real_folder(child)) throw not_real_folder(child);
  return child;
}

fs::path beside_library_parent(const fs::path& library_root) {
  fs::path varo = library_root / ".varo";
  if (!real_folder(varo)) throw not_real_folder(varo);
  return subfolder_ensure(varo, "beside");
}

fs::path beside_temp_parent() { return subfolder_ensure(fs::temp_directory_path(), "varo-beside"); }

const std::string& beside_run_tag() {
  // Fixed at first use, so the stages of one run share it. With the counter a stage name looks
  // like 4321-1700000000000000000-0. beside_stage_sweep expects three numeric parts split by
  // hyphens, so a negative time, whose minus sign would add a part, becomes 0.
  static const std::string tag = [] {
    auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return fmt::format("{}-{}", platform::current_pid(), ns < 0 ? 0 : ns);
  }();
  return tag;
}

fs::path beside_stage_begin(const fs::path& parent, const fs::path& library_root, const fs::path& dest_base,
                            const std::string& dest_sub, const std::string& body_name, bool per_doc_images) {
  fs::path root = dest_base;
  // Climbs to the nearest ancestor that exists. With only /lib present, dest_base /lib/a/b gives
  // root /lib and rel a/b. This separates the folder that must still be there when placing from
  // the folders that will be created then.
  for (fs::path p = dest_base; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec))) {
      root = p;
      break;
    }
    if (p == p.parent_path()) break;
  }
  fs::path rel = dest_base.lexically_relative(root);
  if (rel == ".") rel.clear();
  BesideStage s;
  s.library_root = library_root;
  s.pending_rel = rel / dest_sub;
  s.stage_root = root_share(root);
  s.per_doc_images = per_doc_images;
  const std::string name = fmt::format("{}-{}", beside_run_tag(), g_counter++);
  s.staging_folder = parent / name;
  s.marker_path = parent / (name + ".json");
  fs::path dest = dest_base / dest_sub;
  fs::path dest_rel = dest.lexically_normal().lexically_relative(library_root.lexically_normal());
  // A destination outside the library begins with ".." and is noted as empty text.
  std::string rel_text = dest_rel.empty() || *dest_rel.begin() == ".." ? "" : dest_rel.generic_string();
  nlohmann::ordered_json m = nlohmann::ordered_json::object();
  m["pid"] = platform::current_pid();
  m["rel"] = rel_text;
  m["started"] = stamp_utc8();
  const std::string marker = m.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  try {
    // Written before the folder is made, because the sweep finds folders only through their
    // markers. A folder made first could be left with nothing pointing to it.
    platform::write_create_new(s.marker_path, marker);
  } catch (const std::system_error& e) {
    stage_root_release(s.stage_root);
    throw io_error(e, fmt::format("建不出暂存记号 {}", s.marker_path.string()));
  }
  std::error_code ec;
  // False without an error means the folder already exists. That is a failure too, since the stage
  // needs a folder of its own, and the existing one is left alone.
  if (!fs::create_directory(s.staging_folder, ec) || ec) {
    fs::remove(s.marker_path, ec);
    stage_root_release(s.stage_root);
    throw Error(fmt::format("建不出暂存文件夹 {}", s.staging_folder.string()));
  }
  fs::path staged = output_path_claim(s.staging_folder / body_name);
  std::lock_guard lk(g_stages_mu);
  if (auto it = stages().find(staged); it != stages().end()) stages().erase(it);
  // The staged path is the key by which the stage is found again, so the caller must pass exactly
  // this path to beside_place_body or beside_stage_abandon.
  stages().emplace(staged, std::move(s));
  return staged;
}

void copy_size_check(const fs::path& from, const fs::path& to) {
  auto a = fs::file_size(from);
  auto b = fs::file_size(to);
  if (a != b) throw Error(fmt::format("{} 拷过去大小不对（{} → {}）", from.string(), a, b));
}

void copy_dir_verified(const fs::path& from, const fs::path& to) {
  fs::create_directory(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    auto st = entry.symlink_status();
    fs::path target = to / entry.path().filename();
    if (st.type() == fs::file_type::directory) {
      copy_dir_verified(entry.path(), target);
    } else if (st.type() == fs::file_type::regular) {
      fs::copy_file(entry.path(), target, fs::copy_options::none);
      copy_size_check(entry.path(), target);
    } else {
      // A link or special file stops the copy instead of being skipped, because move_dir_across
      // deletes the source after a copy that succeeded.
      throw Error(fmt::format("{} 不是普通文件，没有拷", entry.path().string()));
    }
  }
}

void move_dir_across(const fs::path& from, const fs::path& to) {
  try {
    rename_refusing_existing(from, to);
    return;
  } catch (const std::system_error& e) {
    if (!cross_device(e)) throw io_error(e, fmt::format("挪不动 {}", from.string()));
  }
  std::error_code ec;
  // Checked before copying, because the handler below deletes the target, which is right only for
  // a folder this call made.
  if (fs::exists(fs::symlink_status(to, ec))) throw already_exists(to);
  try {
    copy_dir_verified(from, to);
  } catch (...) {
    fs::remove_all(to, ec);
    throw;
  }
  fs::remove_all(from, ec);
}

namespace {

// The length of the white-space character (ASCII or Unicode) that starts at
// `i`, 0 when none does.
size_t space_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0d)) return 1;
  if (b(0) == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (b(0) == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
  if (b(0) == 0xe2 && b(1) == 0x80 && (b(2) <= 0x8a || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
    return 3;                                                  // U+2000-200A, 2028, 2029, 202F
  if (b(0) == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
  if (b(0) == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace

// "a b" and "a(b" both turn into "a_b"; eight hash digits of the original stem keep them apart. A
// stem without such characters is returned unchanged, and an empty one becomes "doc".
std::string safe_asset_stem(const fs::path& path) {
  std::string stem = path.stem().string();
  if (stem.empty()) return "doc";
  std::string out;
  bool replaced = false;
  for (size_t i = 0; i < stem.size();) {
    const size_t space = space_at(stem, i);
    if (space || std::string_view("()[]<>#%?\"'\\").find(stem[i]) != std::string_view::npos) {
      out += '_';
      replaced = true;
      i += std::max<size_t>(space, 1);
    } else {
      out += stem[i++];
    }
  }
  if (!replaced) return stem;
  return out + "-" + library::sha256_hex(stem).substr(0, 8);
}

// Changes a link only when a whole name from names follows the prefix. With names {p1.png}, no
// old_sub and new_sub "b", images/p1.png becomes images/b/p1.png, while myimages/p1.png and
// images/p1.pngx stay. The search runs over the old text, so an inserted prefix is not matched
// again.
std::string image_links_rehome(std::string_view body, const std::optional<std::string>& old_sub,
                               const std::string& new_sub, const std::vector<std::string>& names) {
  const std::string old_prefix = old_sub ? "images/" + *old_sub + "/" : "images/";
  const std::string new_prefix = "images/" + new_sub + "/";
  std::string out;
  out.reserve(body.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = body.find(old_prefix, pos);
    if (hit == std::string_view::npos) break;
    out.append(body.substr(pos, hit - pos));
    bool ok = hit == 0 || !is_file_name_char(static_cast<unsigned char>(body[hit - 1]));
    if (ok) {
      std::string_view after = body.substr(hit + old_prefix.size());
      ok = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        return after.substr(0, n.size()) == n &&
               (after.size() == n.size() || !is_file_name_char(static_cast<unsigned char>(after[n.size()])));
      });
    }
    out += ok ? new_prefix : old_prefix;
    pos = hit + old_prefix.size();
  }
  out.append(body.substr(pos));
  return out;
}

// Moves the whole staging folder, so the body and its images stay together and relative links keep
// working. If that fails, the body remains in staging and its own path is returned and registered.
fs::path beside_park_unplaced(const fs::path& body, const BesideStage& s, const PlaceFailure& why,
                              std::ostream& err) {
  planned_output_forget(body);
  const std::string stem = body.stem().string();
  fs::path parked = body;
  bool moved = false;
  try {
    fs::path hold = subfolder_ensure(beside_library_parent(s.library_root), "没放回去的结果");
    const std::string base = stamp_utc8() + "-" + stem;
    for (int i = 0; i < 100 && !moved; ++i) {
      // Tries base, then base_1 up to base_99. Only a name already taken leads to the next try;
      // another failure ends the loop.
      fs::path target = hold / (i == 0 ? base : fmt::format("{}_{}", base, i));
      try {
        move_dir_across(s.staging_folder, target);
        parked = target / body.filename();
        moved = true;
      } catch (const Error& e) {
        const auto* io = e.find<IoError>();
        if (!io || io->kind != IoKind::AlreadyExists) break;
      }
    }
  } catch (const std::exception&) {
  }
  bool inside = moved;
  if (!moved) {
    // The body is still in staging here, so its place decides which reason is stored. Both paths
    // are resolved first, so that a link in one of them does not make an inside path look outside.
    fs::path c = library::canonical_path_lenient(body);
    fs::path r = library::canonical_path_lenient(s.library_root);
    fs::path rel = c.lexically_relative(r);
    inside = !rel.empty() && *rel.begin() != "..";
    if (!inside)
      err << "⚠️  "
             "这份结果没能放进库，还在本机的临时目录里，系统会定期清理那里，请尽快取走："
          << body.string() << "\n";
  }
  std::error_code ec;
  // Without its marker the folder is no longer found by beside_stage_sweep, which could otherwise
  // delete a result that had to stay in staging.
  fs::remove(s.marker_path, ec);
  switch (why.kind) {
    case PlaceFailure::Kind::FolderGone:
    case PlaceFailure::Kind::NotInLibrary:
      err << "⚠️  原来的文件夹找不到了，这份结果放在这里：" << parked.string()
          << "\n";
      break;
    case PlaceFailure::Kind::TidyUnfinished:
      err << fmt::format(
          "⚠️  这个库上次整理没做完，这份结果先放在这里：{}（运行 `varo library "
          "tidy "
          "{}` "
          "接着做完后去取）\n",
          parked.string(), s.library_root.string());
      break;
    case PlaceFailure::Kind::TidyRunning:
      err << "⚠️  "
             "这个库一直在整理，没等到它整理完。这份结果先放在这里，整理完后去取："
          << parked.string() << "\n";
      break;
    case PlaceFailure::Kind::Other:
      err << fmt::format("⚠️  没能放回原来的文件夹（{}），这份结果放在这里：{}\n",
                         why.message, parked.string());
      break;
  }
  std::lock_guard lk(g_unplaced_mu);
  unplaced()[parked] = inside ? "beside_unplaced" : "beside_unplaced_temp";
  return parked;
}

// Returns the final path, the parked path when placing fails, or body itself when it is not a
// staged path. The entry is taken out under the mutex, so a second call for the same body no
// longer finds it.
fs::path beside_place_body(const fs::path& body, std::ostream& err, platform::Clock* clock_in) {
  BesideStage s;
  {
    std::lock_guard lk(g_stages_mu);
    auto it = stages().find(body);
    if (it == stages().end()) return body;
    s = std::move(it->second);
    stages().erase(it);
  }
  platform::Clock& clock = clock_in ? *clock_in : platform::system_clock();
  auto fail = [&](PlaceFailure why) {
    fs::path parked = beside_park_unplaced(body, s, why, err);
    stage_root_release(s.stage_root);
    return parked;
  };
  seconds budget{300};
  {
    std::lock_guard lk(g_tidy_mu);
    // A zero budget still allows one attempt to open the library, then gives up at once if a tidy
    // is running.
    if (g_tidy_wait_spent.count(s.library_root)) budget = seconds(0);
  }
  const auto deadline = clock.steady_now() + budget;
  library::WriteHandle h;
  for (;;) {
    try {
      h = library::library_open_guarded(s.library_root);
      break;
    } catch (const Error& e) {
      const auto* busy = e.find<library::TidyBusy>();
      if (!busy) return fail({PlaceFailure::Kind::Other, e.alternate()});
      // An unfinished tidy is not waited for; the parking message asks the user to complete it.
      if (busy->kind == library::TidyBusy::Kind::Unfinished)
        return fail({PlaceFailure::Kind::TidyUnfinished, {}});
      auto remaining = duration_cast<milliseconds>(deadline - clock.steady_now());
      if (remaining <= milliseconds(0)) {
        std::lock_guard lk(g_tidy_mu);
        g_tidy_wait_spent.insert(s.library_root);
      }
      if (remaining <= milliseconds(0)) return fail({PlaceFailure::Kind::TidyRunning, {}});
      bool notice = false;
      {
        std::lock_guard lk(g_tidy_mu);
        notice = g_tidy_notice_shown.insert(s.library_root).second;
      }
      if (notice)
        err << fmt::format("  这个库正在整理，等它整理完再把结果放回原来的文件夹（最多等 {} 分钟）…\n",
                           (budget.count() + 59) / 60);
      // Sleeps at most one second and not past the deadline, then tries to open the library again.
      clock.sleep_for(std::min(remaining, milliseconds(1000)));
    }
  }
  // The library lock is held from here to the end.
  if (!s.stage_root || !real_folder(*s.stage_root)) return fail({PlaceFailure::Kind::FolderGone, {}});
  const fs::path dest = *s.stage_root / s.pending_rel;
  {
    // Decided now and not when the stage began, because folders can move in the meantime. The
    // destination must lie in the same library, compared by resolved path, and within what the
    // handle may write.
    auto containing = library_root_containing(dest);
    bool ok = containing &&
              library::canonical_path_lenient(*containing) == library::canonical_path_lenient(s.library_root);
    if (ok) ok = library::write_scope_allows(*h, dest);
    if (!ok) return fail({PlaceFailure::Kind::NotInLibrary, {}});
  }
  if (!body.has_filename()) return fail({PlaceFailure::Kind::Other, "暂存正文没有文件名"});
  std::optional<fs::path> final_path;
  std::optional<fs::path> images_at;  // where the images are when they were moved
  fs::path images_from;
  try {
    create_directories_registered(dest);
    final_path = output_path_claim(dest / body.filename());
    const std::string old_asset = safe_asset_stem(body), new_asset = safe_asset_stem(*final_path);
    images_from = s.staging_folder / "images";
    if (s.per_doc_images) images_from /= old_asset;
    if (real_folder(images_from)) {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(images_from))
        if (e.symlink_status().type() == fs::file_type::regular)
          names.push_back(e.path().filename().string());
      fs::path target = dest / "images";
      // Flat images go to dest/images when that name is free. Otherwise they get a subfolder of
      // their own there, and the links have to change.
      bool flat_into_sub = false;
      if (s.per_doc_images) {
        target /= new_asset;
      } else if (fs::exists(fs::symlink_status(target))) {
        target /= new_asset;
        flat_into_sub = true;
      }
      const bool relink = (s.per_doc_images && old_asset != new_asset) || flat_into_sub;
      std::optional<std::string> text;
      // Read before the images move, so a read error leaves them in staging.
      if (relink) text = platform::read_file(body);
      create_directories_registered(target.parent_path());
      move_dir_across(images_from, target);
      images_at = target;
      // The links are changed while the body is still in staging, so it arrives in the library
      // already pointing at the new image folder.
      if (relink)
        platform::write_replace(
            body, image_links_rehome(*text, s.per_doc_images ? std::optional(old_asset) : std::nullopt,
                                     new_asset, names));
    }
    try {
      rename_refusing_existing(body, *final_path);
    } catch (const std::system_error& e) {
      if (!cross_device(e)) throw io_error(e, fmt::format("挪不动 {}", body.string()));
      // Across devices the copy goes to a sibling of the target first, so a failed copy leaves no
      // partial body at final_path. The last rename still refuses an existing file.
      fs::path tmp = platform::temp_sibling(*final_path);
      try {
        fs::copy_file(body, tmp);
        copy_size_check(body, tmp);
        rename_refusing_existing(tmp, *final_path);
      } catch (...) {
        std::error_code ec;
        fs::remove(tmp, ec);
        throw;
      }
      std::error_code ec;
      fs::remove(body, ec);
    }
  } catch (const std::exception& x) {
    std::string message = std::string(x.what());
    if (images_at) {
      try {
        // The images were moved before the body, so they are brought back to be parked together
        // with it.
        move_dir_across(*images_at, images_from);
      } catch (const std::exception& back) {
        message = fmt::format("{}；它的图片在 {}（挪回暂存也失败：{}）", message, images_at->string(),
                              std::string(back.what()));
      }
    }
    if (final_path) planned_output_forget(*final_path);
    return fail({PlaceFailure::Kind::Other, message});
  }
  planned_output_forget(body);
  stage_cleanup(s);
  stage_root_release(s.stage_root);
  return *final_path;
}

void beside_stage_abandon(const fs::path& body) {
  BesideStage s;
  {
    std::lock_guard lk(g_stages_mu);
    auto it = stages().find(body);
    if (it == stages().end()) return;
    s = std::move(it->second);
    stages().erase(it);
  }
  planned_output_forget(body);
  stage_cleanup(s);
  stage_root_release(s.stage_root);
}

void beside_stage_sweep(const fs::path& parent) {
  std::error_code ec;
  // The closing hyphen keeps the tag 4321-17 from matching the stage name 4321-170-0.
  const std::string ours = beside_run_tag() + "-";
  const int me = platform::current_pid();
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path p = it->path();
    if (p.extension() != ".json") continue;
    const std::string stem = p.stem().string();
    std::vector<std::string> parts;
    size_t b = 0;
    for (;;) {
      size_t e = stem.find('-', b);
      parts.push_back(stem.substr(b, e == std::string::npos ? std::string::npos : e - b));
      if (e == std::string::npos) break;
      b = e + 1;
    }
    if (parts.size() != 3) continue;
    bool digits = std::all_of(parts.begin(), parts.end(), [](const std::string& x) {
      return !x.empty() && x.size() <= 20 &&
             std::all_of(x.begin(), x.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
    if (!digits) continue;
    unsigned long long pid = std::stoull(parts[0]);
    if (pid == 0 || pid > 0xFFFFFFFFull) continue;
    if (stem.rfind(ours, 0) == 0) continue;
    // This run's own markers were passed over above, so the same pid here belongs to an ended
    // process whose number was given out again.
    bool stale = static_cast<long long>(pid) == me || !platform::process_alive(static_cast<int>(pid));
    if (!stale) {
      std::error_code mt;
      auto when = fs::last_write_time(p, mt);
      // The system may give an ended process's number to a new one, so a live pid protects a
      // marker only until it is 24 hours old.
      if (!mt) stale = fs::file_time_type::clock::now() - when >= hours(24);
    }
    if (!stale) continue;
    fs::path folder = parent / stem;
    std::error_code rm;
    if (real_folder(folder)) {
      fs::remove_all(folder, rm);
      if (rm) continue;  // the marker stays for a later sweep
    }
    fs::remove(p, rm);
  }
}

std::optional<std::string> beside_unplaced_reason(const fs::path& parked) {
  std::lock_guard lk(g_unplaced_mu);
  auto it = unplaced().find(parked);
  if (it == unplaced().end()) return std::nullopt;
  return it->second;
}

std::vector<fs::path> beside_stages_open() {
  std::lock_guard lk(g_stages_mu);
  std::vector<fs::path> out;
  for (const auto& [p, s] : stages()) out.push_back(p);
  return out;
}

// The run tag and g_counter are not reset, so later stage names do not repeat earlier ones.
void beside_reset_for_tests() {
  {
    std::lock_guard lk(g_stages_mu);
    stages().clear();
  }
  {
    std::lock_guard lk(g_roots_mu);
    roots().clear();
  }
  {
    std::lock_guard lk(g_unplaced_mu);
    unplaced().clear();
  }
  std::lock_guard lk(g_tidy_mu);
  g_tidy_wait_spent.clear();
  g_tidy_notice_shown.clear();
}

}  // namespace varo::landing
