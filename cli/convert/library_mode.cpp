#include "cli/convert/library_mode.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli/convert/input_kind.h"
#include "core/config/app_config.h"
#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/exec/executor.h"
#include "core/items/item_file.h"
#include "core/landing/folders.h"
#include "core/landing/followups.h"
#include "core/landing/landing.h"
#include "core/library/failed_match.h"
#include "core/library/handle.h"
#include "core/library/identity.h"
#include "core/library/index/scan.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "core/run/earlier_copies.h"
#include "core/text/sha256.h"
#include "core/text/utf8.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace varo::cli::convert {

namespace fs = std::filesystem;

std::string LibrarySwitched::message() const {
  return fmt::format("本机库已换成 {}（这次要的是 {}），什么都没转，也没计费", active.string(),
                     expected.string());
}

namespace {

int die_at_step = 0;
std::atomic<int> steps_seen{0};

// For the crash tests only: ORAV_DIE_AT_SYNC_STEP=N ends the process at once,
// as a kill would, when the run's N-th group of writes is about to wait for
// the disk.
void die_at_sync_step_install() {
  auto v = platform::get_env("ORAV_DIE_AT_SYNC_STEP");
  if (!v) return;
  die_at_step = std::atoi(v->c_str());
  if (die_at_step <= 0) return;
  platform::set_sync_fault_hook([](const char*) {
    if (steps_seen.fetch_add(1) + 1 == die_at_step) std::_Exit(137);
  });
}

// A kill just before or after a library's first index is put in place, once the update after a
// landing has seen the landings settle, once it has committed to the index on the disk and is
// about to close it, or when a close is about to flush the index's log: ORAV_DIE_AT_INDEX_PLACE names
// the point ("before", "after", "settled", "closing", "flushing").
void die_at_index_place_install() {
  static std::string point;
  auto v = platform::get_env("ORAV_DIE_AT_INDEX_PLACE");
  if (!v || v->empty()) return;
  point = *v;
  library::set_index_place_fault_hook([](const char* step) {
    if (point == step) std::_Exit(137);
  });
}

}  // namespace

Placement run_placement(const Cli& cli, bool batch, bool token_signed_in,
                        const std::vector<std::string>& inputs, std::optional<LibraryRun>& library,
                        std::ostream& err) {
  if (cli.output || cli.beside)
    return placement_for_output(
        batch, cli.output ? std::optional<fs::path>(fs::absolute(*cli.output)) : std::nullopt);
  auto root = landing::run_library_root(token_signed_in);
  if (cli.expect_library) {
    fs::path expected = fs::absolute(*cli.expect_library);
    if (!root || !library::same_path(expected, *root))
      throw Error::of(LibrarySwitched{expected, root.value_or(fs::path())});
  }
  if (!root) {
    if (cli.into) throw Error("`--into` 只在进本机库时能用（这个账号还没有本机库）");
    return placement_for_output(batch, std::nullopt);
  }
  // A batch digests its inputs, and loading the crypto library for the first
  // long one inside the turn that hands out names would hold up every task:
  // it loads on the pool while the library and its index are opened. Short
  // data never needs it, so a single landing does not start a thread for it.
  if (batch) Executor::shared().submit([] { sha256_prepare_long(); });
  // The waits of a flush step go to the shared pool, whose workers are idle by the time a landing
  // settles: a single landing then starts no threads of its own for its handful of flushes.
  platform::FlushRunner pool_runner = [](size_t helpers, const std::function<void()>& work) {
    Executor::parallel_for_shared(helpers + 1, [&](size_t) { work(); });
  };
  LibraryRun run{*root,   library::docs_dir_of(*root),
                 nullptr, std::make_shared<platform::SyncGroup>(256, true, std::move(pool_runner)),
                 nullptr, false};
  die_at_sync_step_install();
  die_at_index_place_install();
  const AppConfig config = app_config_load_from(active_profile_name());
  const uint8_t original_mode = config.convert.original == OriginalMode::Reference ? 1 : 0;
  Placement p = placement_for_library(batch, run.docs, original_mode);
  // A new library's identity file is written now that its folder exists,
  // inside the run's flush group: it reaches the disk with the landing's own
  // files instead of in a flush of its own once the index is opened after
  // them. A failure here is the index's to report when it opens.
  (void)library::library_identity_load(*root);
  if (library::docs_hold_nothing(*root)) run.early_index = std::make_shared<EarlyIndex>(*root);
  run.handle = p.library;
  if (cli.into) {
    std::vector<fs::path> scan_roots;
    for (const auto& in : inputs) {
      std::error_code ec;
      if (fs::is_directory(in, ec)) scan_roots.push_back(fs::absolute(in));
    }
    p = placement_set_into(std::move(p), into_folder_normalise(*cli.into), std::move(scan_roots));
  }
  const auto recovered = landing::interrupted_landings_recover(run.handle, run.docs, err);
  run.docs_held_nothing = run.early_index && recovered.reclaimed == 0 && recovered.landed.empty() &&
                          recovered.left_with_subfolder.empty() && recovered.changed_elsewhere.empty();
  // A body a dead run landed before its batch progress was recorded: this
  // run updates it in place rather than landing the input twice.
  for (const auto& l : recovered.landed) earlier_copy_register(l.source, EarlierCopy{l.body, l.item_key});
  library = std::move(run);
  return p;
}

namespace {
// The shared pool with a worker for the index opened beside the conversion and one more, idle, for
// the landing's flush step: its start is paid now, beside the conversion, not when the step waits.
Executor& pool_for_early_index() {
  Executor::shared().workers_ready(2);
  return Executor::shared();
}
}  // namespace

EarlyIndex::EarlyIndex(const fs::path& root)
    : wanted_(std::make_shared<std::atomic<bool>>(false)),
      task_(pool_for_early_index().submit([root, wanted = wanted_] {
        // A third worker, idle, for the index update beside the landing's flush step (this opening
        // may still hold its own then): started from here, so that the conversion does not wait
        // for its start, nor the update after the landing.
        Executor::shared().workers_ready(3);
        // A library without an index yet gets its first one in memory, put on the disk whole after
        // the landing's update: no log, shared memory or lock file made and removed again.
        std::optional<library::IndexHandle> fresh;
        try {
          fresh = library::index_open_unplaced(root, cache_dir());
        } catch (const std::exception& e) {
          // The ordinary opening below makes it on the disk, and reports what is wrong there.
          spdlog::debug("新索引没能在内存里建起：{}", e.what());
        }
        library::IndexHandle h = fresh ? std::move(*fresh) : library::index_open(root, cache_dir());
        // The log's own flushes (its header, its folder) are made now, beside the conversion,
        // rather than by the first commit of the update or the checkpoint after the landing; not
        // once the update waits for the index, which then makes them itself.
        if (h.db_path && !h.unplaced && !wanted->load()) try {
            h.db.log_ready();
          } catch (const std::exception& e) {
            // The update's own commits make them instead.
            spdlog::debug("索引的日志没能先落盘：{}", e.what());
          }
        // With time to spare, the update's statements are parsed now rather than on its path after
        // the landing; no longer once the update waits for the index.
        try {
          library::index_sync_prepare(h.db, [wanted] { return wanted->load(); });
        } catch (const std::exception& e) {
          // The update prepares them itself.
          spdlog::debug("索引的语句没能先备好：{}", e.what());
        }
        return h;
      })) {}

EarlyIndex::~EarlyIndex() {
  if (taken_) return;
  wanted_->store(true);
  try {
    task_.get();
  } catch (const std::exception& e) {
    // Nobody asked for it: the next opening of the index meets the same trouble and reports it.
    spdlog::debug("库的索引没打开：{}", e.what());
  }
}

library::IndexHandle EarlyIndex::take() {
  taken_ = true;
  return task_.get();
}

std::optional<library::IndexHandle> library_index_refresh_open(const fs::path& root, std::ostream& err) {
  try {
    library::IndexHandle h = library::index_open(root, cache_dir());
    library::index_sync_touched_retrying(h, {});
    return h;
  } catch (const Error& e) {
    err << "⚠️  库的索引正忙（" << e.alternate()
        << "），按上次对账的样子认没转成的条目，刚留下的可能认不出\n";
  } catch (const std::exception& e) {
    err << "⚠️  库的索引正忙（" << e.what()
        << "），按上次对账的样子认没转成的条目，刚留下的可能认不出\n";
  }
  return std::nullopt;
}

void library_index_refresh(const fs::path& root, std::ostream& err) { library_index_refresh_open(root, err); }

void held_items_place(Placement& placement, const std::map<std::string, ItemTarget>& pages,
                      const std::map<fs::path, ItemTarget>& files) {
  if (pages.empty() && files.empty()) return;
  auto by_page = std::make_shared<std::map<std::string, ItemTarget>>();
  if (placement.web_targets) *by_page = *placement.web_targets;
  auto by_file = std::make_shared<std::map<fs::path, ItemTarget>>();
  if (placement.named_targets) *by_file = *placement.named_targets;
  for (const auto& [url, target] : pages) (*by_page)[url] = target;
  for (const auto& [file, target] : files) (*by_file)[file] = target;
  placement.web_targets = std::move(by_page);
  placement.named_targets = std::move(by_file);
}

void failed_items_place(Placement& placement, const fs::path& root, const std::vector<fs::path>& sources,
                        library::IndexHandle* index) {
  if (sources.empty()) return;
  library::FailedItemsSnapshot snapshot;
  try {
    if (index) {
      snapshot = library::failed_items_snapshot(*index, &sources);
    } else {
      library::IndexHandle h = library::index_open(root, cache_dir());
      snapshot = library::failed_items_snapshot(h, &sources);
    }
  } catch (const std::exception& e) {
    // The inputs convert as new ones.
    const auto* own = dynamic_cast<const Error*>(&e);
    spdlog::warn("没转成的条目查不了（{}），这一批不落回原条目",
                 own ? own->alternate() : std::string(e.what()));
    return;
  }
  if (snapshot.items.empty()) return;
  auto by_source = std::make_shared<std::map<fs::path, ItemTarget>>();
  if (placement.failed_items) *by_source = *placement.failed_items;
  // Each input is resolved and maybe read for its digest: side by side, then placed in order.
  std::vector<std::vector<library::FailedItem>> found(sources.size());
  Executor::parallel_for_shared(
      sources.size(), [&](size_t i) { found[i] = library::failed_items_for_input(snapshot, sources[i]); });
  for (size_t i = 0; i < sources.size(); ++i) {
    const auto& source = sources[i];
    // Two failed items of the same source: which one is meant is not known.
    if (found[i].size() != 1) continue;
    const auto& item = found[i].front();
    const fs::path folder = item.has_body ? item.folder.parent_path() : item.folder;
    (*by_source)[placement_source_key(source)] = ItemTarget{folder, item.id, std::nullopt};
  }
  placement.failed_items = std::move(by_source);
}

std::optional<fs::path> named_original_recognise(const fs::path& source, std::ostream& err) {
  std::optional<fs::path> found;
  if (is_valid_utf8(source.string())) {
    std::error_code ec;
    fs::path canonical = fs::canonical(source, ec);
    if (!ec && fs::is_regular_file(canonical, ec)) found = std::move(canonical);
  }
  if (!found)
    err << fmt::format(
        "⚠️  "
        "这份原件的路径认不出（{}），收不进点名的那一条，另收成新的条目\n",
        library::utf8_lossy(source.string()));
  return found;
}

void retry_entry_place(Placement& placement, const LibraryRun& library, const std::string& entry,
                       const std::vector<fs::path>& sources, std::ostream& err) {
  const fs::path given = fs::absolute(entry).lexically_normal();
  std::error_code ec;
  const bool is_body = fs::is_regular_file(fs::symlink_status(given, ec));
  const fs::path folder = library::canonical_path_lenient(is_body ? given.parent_path() : given);
  const fs::path docs = library::canonical_path_lenient(library.docs);
  const fs::path rel = folder.lexically_relative(docs);
  if (rel.empty() || rel == "." || *rel.begin() == "..")
    throw Error(fmt::format("`--retry-entry` 给的 {} 不是本机库里的一条，什么都没转", given.string()));
  if (sources.size() != 1)
    throw Error(fmt::format("`--retry-entry` 只配一个输入（这次有 {} 个），什么都没转", sources.size()));
  const std::string key = items::item_record_read(folder / "item.json").record.id.value_or("");
  if (key.empty())
    throw Error(
        fmt::format("`--retry-entry` 给的 {} 没有条目信息（item.json），什么都没转", folder.string()));
  // An entry that already has its body is converted again beside it (the
  // reconvert command then keeps or swaps the copy); only an entry without
  // one (a failed conversion, bibliographic data alone) takes the result.
  const fs::path body = folder / (folder.filename().string() + ".md");
  if (fs::exists(fs::symlink_status(body, ec))) return;
  // A web address lands by its own rules (the item holding that address);
  // a file the entry's rules cannot recognise goes in as a new entry.
  if (!url_is_fetchable(sources.front().string()) && !named_original_recognise(sources.front(), err)) return;
  const ItemTarget target{folder, key, std::nullopt};
  auto by_file = std::make_shared<std::map<fs::path, ItemTarget>>();
  if (placement.named_targets) *by_file = *placement.named_targets;
  (*by_file)[sources.front()] = target;
  placement.named_targets = std::move(by_file);
  placement.only_entry = folder;
}

void library_run_finish(const LibraryRun& library, std::ostream& err) {
  // Every folder a landing of this run went to, settled or given back.
  const auto landed = landing::landing_bodies_under(library.root);
  // The new documents are found by search right away, unless that takes
  // long; the index is brought up to date while the landings go to the disk.
  // It opens the index and picks the folders to look at while the landings
  // settle, and reads them once they have.
  // The index opened beside the conversion goes on preparing the update's statements while the
  // landings settle (the update asks for it before then, and cannot read the landings until then).
  landing::landings_finish_beside(
      library.root, err,
      [&](const std::function<void()>& settled) {
        std::function<library::IndexHandle()> open_index;
        if (library.early_index) open_index = [&] { return library.early_index->take(); };
        landing::landing_followups(library.root, cache_dir(), landing::kLandingFollowupsLimit,
                                   platform::system_clock(), landed, settled, open_index);
      },
      [&] {
        if (library.early_index) library.early_index->needed();
      });
  library::taken_names_forget();
  // Before the run reports: everything it wrote is on the disk.
  try {
    platform::sync_group_flush();
  } catch (const std::system_error& e) {
    err << "⚠️  这次写下的文件没能全部落盘（" << e.code().message()
        << "），断电可能丢掉其中一些\n";
  }
  // The run's work on the shared pool is over: its workers go while the run reports, rather than
  // each being woken and waited for when the process ends.
  Executor::shared().release_idle();
}

}  // namespace varo::cli::convert
