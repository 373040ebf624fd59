/*
 * Implements the `kb` subcommands, which turn a local library's documents into cards and topics,
 * and its cards into syntheses, through cloud jobs or, for a synthesis, a local engine. The make
 * and update handlers resolve the files to one library, take the edit lock, upload or match
 * documents, confirm an estimate, start or resume a job, poll it and land the results. Files are
 * hashed when first read and again under the lock, so an edit in between stops the run before a
 * job starts. Topic folders are exchanged through a journalled swap, and unfinished swaps are
 * recovered first.
 */
#include "cli/commands/kb_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli/convert/paint.h"
#include "cli/dispatch/dispatch.h"
#include "cli/library/note_commands.h"
#include "cli/library/path_args.h"
#include "core/account/cloud.h"
#include "core/config/config_file.h"
#include "core/engine/abilities.h"
#include "core/engine/broker.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/fs/trash.h"
#include "core/items/front_matter.h"
#include "core/knowledge/card_landing.h"
#include "core/knowledge/edit_lock.h"
#include "core/knowledge/job_client.h"
#include "core/knowledge/synthesis.h"
#include "core/knowledge/topic.h"
#include "core/knowledge/topic_swap.h"
#include "core/library/handle.h"
#include "core/library/identity.h"
#include "core/library/index/schema.h"
#include "core/library/index/search.h"
#include "core/library/index/status.h"
#include "core/library/index/sync.h"
#include "core/library/knowledge/walks.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "core/text/sha256.h"
#include "core/work/stop.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/platform/terminal.h"

namespace varo::cli {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varo::knowledge;

namespace {

// Put into the sign-in error, so the user learns what the login is needed for.
constexpr const char* kFeature = "知识库的 AI 功能";

// Climbs from the parent of `path` to the nearest ancestor named `folder` and returns the
// directory above it: /lib/docs/a/b.md with `docs` gives /lib. `path` itself is not tested, and if
// the nearest match fails the directory check, no outer folder of the same name is tried.
std::optional<fs::path> root_above_folder(const fs::path& path, const std::string& folder) {
  for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
    if (p.filename() == folder) {
      const fs::path root = p.parent_path();
      std::error_code ec;
      if (fs::is_directory(root / folder, ec)) return root;
      return std::nullopt;
    }
    // The root directory is its own parent, so without this test the climb would not end.
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

// Compares whole components, not characters, so /lib2/a is not inside /lib. It does not touch the
// disk: callers must pass both paths in the same form. A path counts as inside itself.
bool inside(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi)
    if (pi == p.end() || *pi != *ri) return false;
  return true;
}

// Text that is not valid UTF-8 counts like an unreadable file and gives no digest.
// docs_recheck_locked then checks only that such a file still exists.
std::optional<std::string> digest_of_file(const fs::path& p) {
  std::string text;
  try {
    text = platform::read_file(p);
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable document simply has no digest
  }
  if (!library::is_valid_utf8(text)) return std::nullopt;
  return source_digest(text);
}

// The error_code form turns a failed lookup into false instead of an exception.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// Tries the path as typed first and keeps that root only if the file still lies under it when both
// are in canonical form. Otherwise the canonical path is searched, so an entry that leads out of
// the library belongs to the library it really lies in, if there is one.
std::optional<fs::path> library_root_by_folder(const fs::path& path, const std::string& folder) {
  if (auto root = root_above_folder(path, folder)) {
    if (inside(library::canonical_path_lenient(path), library::canonical_path_lenient(*root))) return root;
  }
  return root_above_folder(library::canonical_path_lenient(path), folder);
}

// `count` is what the library now holds of this job, cards that were already there included. Zero
// gives the same refund line for cards and topics. For a topic the cards are a by-product, so no
// charge per card is named.
std::string stopped_line(bool topic, uint64_t count) {
  if (count == 0) return "已停下，额度已退回";
  if (topic) return fmt::format("已停下：专题没做成，顺带做好的 {} 张卡片已放进库里", count);
  return fmt::format("已停下：做好的 {} 张已放进库里，只扣这 {} 张", count, count);
}

namespace {

// Streams set in `env` win, so a handler can run in-process with its output captured.
std::ostream& kb_out_of(const DispatchEnv& env) { return env.out ? *env.out : std::cout; }
std::ostream& kb_err_of(const DispatchEnv& env) { return env.err ? *env.err : std::cerr; }

// Colors are considered only for a real process; output captured through `env` stays plain.
bool out_colors(const DispatchEnv& env) {
  if (env.real_process) return platform::colors_enabled(platform::Stream::Out);
  return false;
}

// Replaces a login error of whatever cause with one sign-in error that names the feature, then
// builds the client for the handler's cloud calls. The context keeps raw pointers to the clock and
// the streams, so what `env` refers to must outlive it.
CloudContext cloud_context(const DispatchEnv& env, bool json_lines) {
  CloudCredentials creds;
  try {
    creds = cloud_login_required("");
  } catch (const Error&) {
    throw Error::of(SignInRequired{kFeature});
  }
  CloudContext c{cloud_http_client_builder(creds.base)
                     .connect_timeout(std::chrono::seconds(10))
                     .timeout(std::chrono::seconds(60))
                     .build(),
                 creds.base, creds.token, KbSinks{}, env.clock ? env.clock : &platform::system_clock()};
  c.sinks.out = &kb_out_of(env);
  c.sinks.err = &kb_err_of(env);
  c.sinks.json = json_lines;
  c.sinks.colors = stderr_colors(env);
  return c;
}

// Builds the question callback for estimate_confirm and the local engine's prompt. It captures
// `env` by reference and must not outlive it.
ConfirmIo confirm_io(const DispatchEnv& env) {
  return ConfirmIo{[&env](const std::string& prompt) {
    // Without a terminal nobody can answer, so this fails rather than assume a yes.
    if (!env.stdin_terminal || !env.in) throw Error::of(ConfirmRequired{});
    std::ostream& err = kb_err_of(env);
    err << prompt << std::flush;
    std::string line;
    if (!std::getline(*env.in, line)) {
      if (env.in->bad()) throw Error("读不到回答");
      // End of input counts as no, unlike an empty line, which takes the default yes.
      line = "n";
    }
    auto b = line.find_first_not_of(" \t\r");
    auto e = line.find_last_not_of(" \t\r");
    line = b == std::string::npos ? "" : line.substr(b, e - b + 1);
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // The answer was trimmed and lowercased first: " Yes" with a trailing carriage return matches
    // `yes`, and a line of blanks becomes empty, hence yes.
    if (line.empty() || line == "y" || line == "yes") return true;
    err << "已取消。\n";
    return false;
  }};
}

// The stop watch of a cloud run: held when this run claimed it; its pauses
// then race the stop signal, and handing it back arms the second Ctrl+C.
StopWatchState stop_watch_take(const DispatchEnv& env) {
  StopWatchState s;
  platform::Clock* clock = env.clock ? env.clock : &platform::system_clock();
  if (env.real_process) {
    // A stop that came in before the claim is carried along in stop_pending, so that it is not
    // lost before polling begins.
    auto [claimed, already] = stop_watch_claim();
    s.held = claimed;
    s.stop_pending = already;
  }
  // The pauses race the stop signal only while this run watches for it: once
  // the watch is handed back, a second stop belongs to the exit watcher. The
  // flag is shared, not the state itself, which is copied out of here.
  auto watching = std::make_shared<std::atomic<bool>>(s.held);
  // True means that a stop cut the pause short. The plain sleep reports false, as it does not
  // listen for one.
  s.pause = [clock, watching](std::chrono::milliseconds d) {
    if (watching->load()) return stop_signal_wait_for(d).has_value();
    clock->sleep_for(d);
    return false;
  };
  s.hand_back = [watching](const std::string& message) {
    // Cleared before the exit watcher starts, so that the pauses and the watcher do not wait for
    // the same signal.
    watching->store(false);
    stop_watch_task(true, message);
  };
  return s;
}

// Documents of one library, with the digest taken when they were first checked;
// docs_recheck_locked compares against it later.
struct CheckedDocs {
  fs::path root;
  std::vector<DocEntry> docs;
};

// Resolves the typed paths to one library and fails on the first that is not a file, lies outside
// docs/ or belongs to another library. It takes no lock, so its findings hold only once
// docs_recheck_locked has confirmed them.
CheckedDocs docs_check(const std::vector<std::string>& paths) {
  if (paths.empty()) throw Error("至少给一份文档");
  CheckedDocs out;
  std::set<std::string> seen;
  for (const auto& typed : paths) {
    std::error_code ec;
    fs::path abs = fs::absolute(expand_tilde(typed), ec);
    if (ec) throw Error(ec.message()).wrap(fmt::format("找不到 {}", typed));
    // Normalized before the relative path is taken, so docs/a.md and docs/x/../a.md count as one
    // document.
    abs = abs.lexically_normal();
    if (!is_file(abs)) throw Error(fmt::format("不是文件：{}", abs.string()));
    auto root = library_root_by_folder(abs, "docs");
    if (!root) throw Error(fmt::format("这份文档不在库的 docs/ 文件夹里：{}", abs.string()));
    if (out.root.empty())
      out.root = *root;
    else if (*root != out.root)
      throw Error(fmt::format("这些文档不在同一间库里：{} 与 {}", out.root.string(), root->string()));
    std::string rel;
    if (inside(abs, *root)) rel = abs.lexically_relative(*root).generic_string();
    if (!seen.insert(rel).second) continue;
    out.docs.push_back({abs, rel, digest_of_file(abs)});
  }
  return out;
}

// Members are destroyed in reverse order, so the edit lock goes before the library handle.
// Handlers keep this object in a local variable to their end, even where it is not read again,
// because it guards what they write.
struct OpenLibrary {
  library::WriteHandle handle;
  EditLock lock;
};

// Opens the library, takes the edit lock and only then compares the files with their first
// digests; a comparison made before the lock could be outdated when the work starts. A document
// without a digest passes as long as the file exists. On a mismatch the exception releases both
// again.
OpenLibrary docs_recheck_locked(const CheckedDocs& checked, platform::Clock& clock) {
  OpenLibrary open{library::library_open_guarded(checked.root), {}};
  open.lock = edit_lock_take(checked.root, clock);
  for (const auto& d : checked.docs) {
    const bool same = is_file(d.path) && (!d.digest || digest_of_file(d.path) == d.digest);
    if (!same) throw Error(fmt::format("这份文档刚被挪走或改过，再运行一次：{}", d.rel));
  }
  return open;
}

// The check hands back its refusal as a value; throwing it here stops the handler before it
// uploads or asks for a price.
void policy_check(const std::vector<fs::path>& paths) {
  if (auto refusal = engine::cloud_allowed_check(engine::Purpose::CloudGeneration, paths)) throw *refusal;
}

// The tilde is expanded first, so the policy judges the paths that will be opened.
void policy_check(const std::vector<std::string>& typed) {
  std::vector<fs::path> expanded;
  for (const auto& t : typed) expanded.push_back(expand_tilde(t));
  policy_check(expanded);
}

// A fetch-only run picks up what an earlier run paid for: the documents
// still where they were go on; those gone are named in the answer.
struct PresentDocs {
  std::vector<std::string> present, missing;
};

// A normal run gets its list back unchanged, and a lost file then fails in docs_check. With
// fetch_only the list is split, and at least one document must be left, since the library is found
// through the documents. The key is required because the earlier job is looked up by it.
PresentDocs docs_present(const std::vector<std::string>& typed, bool fetch_only,
                         const std::optional<std::string>& user_key) {
  if (fetch_only && !user_key) throw Error("只取回（--fetch-only）要带 --idempotency-key");
  PresentDocs out{typed, {}};
  if (fetch_only) {
    out.present.clear();
    for (const auto& t : typed) (is_file(expand_tilde(t)) ? out.present : out.missing).push_back(t);
    if (out.present.empty()) throw Error("这一单的文档都不在原处了，没法取回；把文档放回原处再试");
  }
  return out;
}

// A read-only query: it needs the login but opens no library and takes no lock.
int kb_capabilities(Cli& cli, const DispatchEnv& env) {
  const bool json_lines = cli.command->args.flag("json");
  CloudContext c = cloud_context(env, json_lines);
  Capabilities caps = cloud_capabilities(c);
  std::ostream& out = kb_out_of(env);
  if (json_lines) {
    // The limits are held as JSON text and parsed here, so they go out as a nested object and not
    // as a quoted string.
    out << json{{"capabilities", caps.names}, {"limits", json::parse(caps.limits)}}.dump() << "\n";
    return 0;
  }
  if (caps.names.empty()) {
    out << "云端没有声明新能力\n";
  } else {
    for (size_t i = 0; i < caps.names.size(); ++i) out << (i ? "\n" : "") << caps.names[i];
    out << "\n";
  }
  if (auto n = limits_topic_docs(caps.limits)) out << fmt::format("一个专题最多 {} 份文档\n", *n);
  return 0;
}

// Which documents each material of the job came from, and the documents
// the job did not take (changed since their upload, or never matched).
std::pair<std::map<std::string, std::vector<std::string>>, std::vector<std::string>> job_documents(
    const UploadOutcome& up, const std::vector<std::string>& ids) {
  std::map<std::string, std::vector<std::string>> job_items;
  for (const auto& id : ids) {
    auto it = up.item_map.find(id);
    // An id that no uploaded document matches still gets an entry, with an empty path list, so the
    // card landing is told about that item too.
    job_items[id] = it == up.item_map.end() ? std::vector<std::string>{} : it->second;
  }
  std::vector<std::string> changed;
  // With uploads A for a.md and B for b.md, and a job that holds only A, job_items maps A to a.md
  // and b.md is listed as changed. Paths that were never matched follow.
  for (const auto& [id, paths] : up.item_map)
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
      changed.insert(changed.end(), paths.begin(), paths.end());
  changed.insert(changed.end(), up.unmatched.begin(), up.unmatched.end());
  return {std::move(job_items), std::move(changed)};
}

// `stopped`: the job ended before it was done, so the documents it did not
// make cards of were not reached, not changed.
json result_doc_notes(json result, const std::vector<std::string>& changed,
                      const std::vector<std::string>& missing, uint64_t unattributed, const KbSinks& s,
                      bool stopped = false) {
  // These fields are set in JSON and text mode alike; the warnings below are for text mode only.
  result["changed_docs"] = changed;
  result["missing_docs"] = missing;
  result["unattributed"] = unattributed;
  if (!s.json && s.err && stopped && !changed.empty()) {
    std::string joined;
    for (size_t i = 0; i < changed.size(); ++i) joined += (i ? "、" : "") + changed[i];
    *s.err << paint("33", "⚠", s.colors) << " "
           << fmt::format("任务停在半路，这几份文档的卡片没做成：{}", joined) << "\n";
  }
  if (!s.json && s.err) {
    // After a stop the changed documents were named above as not reached, so only those that are
    // gone remain for this warning.
    std::vector<std::string> all = stopped ? std::vector<std::string>{} : changed;
    all.insert(all.end(), missing.begin(), missing.end());
    if (!all.empty()) {
      std::string joined;
      for (size_t i = 0; i < all.size(); ++i) joined += (i ? "、" : "") + all[i];
      *s.err << paint("33", "⚠", s.colors) << " "
             << fmt::format("这几份文档在提交之后改过或挪走了，做好的卡片照样放进了库里：{}", joined) << "\n";
    }
    if (unattributed > 0) *s.err << fmt::format("  其中 {} 张没记上出自哪份文档", unattributed) << "\n";
  }
  return result;
}

// `open` holds the edit lock from before the upload until the cards have landed, so another run
// that takes this lock cannot change the library in between. Both branches below must produce the
// same three things for the shared second half: the stop watch, the job record and the match
// between documents and item ids.
int kb_make_cards(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const bool json_lines = a.flag("json");
  const std::vector<std::string> typed = a.all("files");
  const bool fetch_only = a.flag("fetch_only");
  const std::optional<std::string> user_key = a.get("idempotency_key");

  // The frame: sign-in, the client, the processing policy of every library.
  CloudContext c = cloud_context(env, json_lines);
  policy_check(typed);

  // The documents.
  auto [present, missing] = docs_present(typed, fetch_only, user_key);
  CheckedDocs checked = docs_check(present);
  OpenLibrary open = docs_recheck_locked(checked, *c.clock);

  StopWatchState stop;
  std::string record;
  UploadOutcome up;
  if (fetch_only) {
    stop = stop_watch_take(env);
    record = job_resume_by_key(c, "/compile-jobs", *user_key, "取回卡片");
    // The job was made from the uploads of an earlier run, so nothing is uploaded again; the
    // documents still present are matched to the job's items.
    up = docs_match_job(c, "/compile-jobs", json::parse(record)["job_id"].get<std::string>(), "取回卡片",
                        checked.docs, digest_of_file);
  } else {
    up = docs_upload(c, checked.docs, digest_of_file);
    const json ids = up.item_ids;
    const json estimate = cloud_post_json(
        {&c, "/compilations/estimate", json{{"item_ids", ids}}.dump(), "生成卡片预估", std::nullopt});
    const bool go =
        estimate_confirm(c, estimate.dump(), "生成卡片", fmt::format("{} 份文档", checked.docs.size()),
                         std::nullopt, a.flag("estimate"), cli.yes, confirm_io(env));
    // No job exists yet, so a run that ends at the estimate or the question returns 0.
    if (!go) return 0;
    // Claimed before the job is started, not after, so there is no gap in which a paid job runs
    // while a stop goes unwatched.
    stop = stop_watch_take(env);
    // The generator is there for runs without a key from the user. The key in use is read back
    // from the record, which works for both branches.
    record = job_start({&c, "/compilations", json{{"item_ids", ids}}.dump(), "生成卡片", std::nullopt},
                       user_key, [] { return library::uuid_v4(); });
  }
  const json rec = json::parse(record);
  const std::string job_id = rec["job_id"].get<std::string>();
  PollResult polled = job_poll(c, "/compile-jobs/" + url_segment(job_id), "生成卡片",
                               rec["idempotency_key"].get<std::string>(), stop, true);
  // A key from the user can lead to a job made earlier from other documents, so this upload's ids
  // need not be the job's; job_item_ids is told whether such a key was given.
  const std::vector<std::string> ids =
      job_item_ids(polled.record, up.item_ids, user_key.has_value(), "生成卡片");

  const auto [job_items, changed] = job_documents(up, ids);

  // Runs whatever the outcome, so cards finished before a stop still reach the library.
  CardLanding landed = cards_fetch_land(c, checked.root, job_items, up.digest_map);

  json written = json::array();
  for (const auto& w : landed.written)
    written.push_back({{"path", w.path.string()}, {"title", w.title}, {"kind", w.kind}});
  // `skipped` is a number here: the cards already in the library that were left alone. A completed
  // make-topic puts a list of names under the same key.
  json result = {{"type", "result"}, {"job_id", job_id}, {"written", written}, {"skipped", landed.kept}};
  // A partial outcome gets both flags, since whatever is not completed counts as cancelled; a
  // plain stop gets only the first.
  if (polled.outcome != PollOutcome::Completed) result["cancelled"] = true;
  if (polled.outcome == PollOutcome::Partial) result["failed"] = true;
  result = result_doc_notes(result, changed, missing, landed.unattributed, c.sinks,
                            polled.outcome != PollOutcome::Completed);
  event_emit(c.sinks, result);
  if (!json_lines) {
    std::ostream& out = kb_out_of(env);
    // Cards already there count too for a stopped or partial run: 3 written and 2 kept are
    // reported as 5.
    const uint64_t count = landed.written.size() + landed.kept;
    switch (polled.outcome) {
      case PollOutcome::Completed:
        out << paint("32", "✓", out_colors(env)) << " "
            << fmt::format("写进库里 {} 张卡片{}：{}", landed.written.size(),
                           landed.kept ? fmt::format("（{} 张库里已有，没动）", landed.kept) : std::string(),
                           cards_dir(checked.root).string())
            << "\n";
        break;
      case PollOutcome::Cancelled:
        out << stopped_line(false, count) << "\n";
        break;
      case PollOutcome::Partial:
        out << fmt::format("生成卡片没做完：{} 张卡片已放进库里，没做成的不扣点数", count) << "\n";
        break;
    }
  }
  return 0;
}

}  // namespace

// --- Topics -------------------------------------------------------------------

namespace {

// For the crash tests only: ORAV_DIE_AT_TOPIC_STEP=<step> ends the process at
// once, as a kill would, just after that step of landing or swapping a topic.
// ORAV_HOLD_AT_TOPIC_STEP=<step>:<file> instead writes the file just after
// that step and then waits to be killed from outside.
void topic_die_at_install() {
  auto die = platform::get_env("ORAV_DIE_AT_TOPIC_STEP");
  auto hold = platform::get_env("ORAV_HOLD_AT_TOPIC_STEP");
  if (die && !die->empty()) {
    set_topic_fault_hook([step = *die](std::string_view done) {
      // No destructor or exit handler runs, so staging folders and journals stay on disk for the
      // next run to recover.
      if (done == step) std::_Exit(137);
    });
  } else if (hold && hold->find(':') != std::string::npos) {
    // Only the first colon splits the value, so the file's path may contain colons itself.
    const size_t colon = hold->find(':');
    set_topic_fault_hook(
        [step = hold->substr(0, colon), file = hold->substr(colon + 1)](std::string_view done) {
          if (done != step) return;
          // The appearance of the file tells the waiting test that the step was reached.
          file_write_atomic(file, std::string(step));
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // until the test kills the process
        });
  }
}

// The swap functions take the trash step as a parameter. The function object is static, so the
// returned reference stays valid.
const TrashOp& system_trash() {
  static const TrashOp op = [](const fs::path& p) { move_to_trash(p); };
  return op;
}

// Call it with the edit lock held and before topic folders are read or placed: an interrupted swap
// can have left a topic under a staging or backup name, and recovery moves folders.
void recover_swaps(const fs::path& root, const KbSinks& sinks) {
  swap_report_print(sinks, topic_swaps_recover(root, system_trash()));
}

// Returns the first topic folder with this cloud id, or nothing. A saved new version has the same
// id as its original, so folders marked as a new version are not taken.
std::optional<fs::path> topic_with_id(const fs::path& root, const std::string& id) {
  for (const auto& t : library::notes_walk(root, {}).topics) {
    if (t.note.id != id) continue;
    try {
      if (!topic_new_version_of(topic_intro_read(t.note.folder))) return t.note.folder;
    } catch (const Error&) {
      continue;  // an unreadable introduction is passed over
    }
  }
  return std::nullopt;
}

// Runs like kb_make_cards up to the poll, but checks the server's ability and the document limit
// before it uploads, and recovers unfinished swaps under the lock. A completed job gives a topic
// folder plus the cards made along the way; a stopped or partial one gives cards only.
int kb_make_topic(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const bool json_lines = a.flag("json");
  const std::vector<std::string> typed = a.all("files");
  const bool fetch_only = a.flag("fetch_only");
  const std::optional<std::string> user_key = a.get("idempotency_key");
  const ExtraHeader direct{"X-varo-Capabilities", "topic_direct"};

  CloudContext c = cloud_context(env, json_lines);
  policy_check(typed);
  auto [present, missing] = docs_present(typed, fetch_only, user_key);
  CheckedDocs checked = docs_check(present);
  // A fetch skips this: its job already exists, so neither the ability to start one nor the limit
  // matters.
  if (!fetch_only) {
    Capabilities caps = cloud_capabilities(c);
    if (!names_contain(caps.names, "topic_direct")) throw Error("服务端暂不支持把文档直接做成专题，稍后再试");
    // Counted after docs_check dropped duplicates and before the upload, so a refusal costs
    // nothing.
    if (auto limit = limits_topic_docs(caps.limits); limit && checked.docs.size() > *limit)
      throw Error(fmt::format("一个专题最多 {} 份文档，这次给了 {} 份；请分开做，什么都没扣", *limit,
                              checked.docs.size()));
  }
  OpenLibrary open = docs_recheck_locked(checked, *c.clock);
  recover_swaps(checked.root, c.sinks);

  StopWatchState stop;
  std::string record;
  UploadOutcome up;
  if (fetch_only) {
    stop = stop_watch_take(env);
    record = job_resume_by_key(c, "/curate-jobs", *user_key, "取回专题");
    up = docs_match_job(c, "/curate-jobs", json::parse(record)["job_id"].get<std::string>(), "取回专题",
                        checked.docs, digest_of_file);
  } else {
    up = docs_upload(c, checked.docs, digest_of_file);
    const json ids = up.item_ids;
    const json estimate =
        cloud_post_json({&c, "/curations/estimate", json{{"action", "book_create"}, {"item_ids", ids}}.dump(),
                         "做成专题预估", direct});
    const bool go =
        estimate_confirm(c, estimate.dump(), "做成专题", fmt::format("{} 份文档", checked.docs.size()),
                         std::nullopt, a.flag("estimate"), cli.yes, confirm_io(env));
    if (!go) return 0;
    stop = stop_watch_take(env);
    json body = {{"item_ids", ids}};
    if (auto t = a.get("title")) {
      std::string title = *t;
      auto b = title.find_first_not_of(" \t\r\n");
      auto e = title.find_last_not_of(" \t\r\n");
      title = b == std::string::npos ? "" : title.substr(b, e - b + 1);
      // A blank title is left out of the request instead of being sent as an empty string.
      if (!title.empty()) body["title"] = title;
    }
    record = job_start({&c, "/curations", body.dump(), "做成专题", direct}, user_key,
                       [] { return library::uuid_v4(); });
    const json started = json::parse(record);
    // The key can lead to a job that was not made directly from documents. The run goes on with
    // that job, so the user is warned that its topic may lack some of them.
    if (!(started.contains("direct") && started["direct"] == true))
      kb_err_of(env)
          << "⚠️  这个幂等键对应的是先前建的任务，未编译的文档不会进专题\n";
  }
  const json rec = json::parse(record);
  const std::string job_id = rec["job_id"].get<std::string>();
  PollResult polled = job_poll(c, "/curate-jobs/" + url_segment(job_id), "做成专题",
                               rec["idempotency_key"].get<std::string>(), stop, false);
  const std::vector<std::string> ids =
      job_item_ids(polled.record, up.item_ids, user_key.has_value(), "做成专题");
  const auto [job_items, changed] = job_documents(up, ids);
  auto written_json = [](const CardLanding& l) {
    json w = json::array();
    for (const auto& x : l.written)
      w.push_back({{"path", x.path.string()}, {"title", x.title}, {"kind", x.kind}});
    return w;
  };
  std::ostream& out = kb_out_of(env);

  // Cancelled and partial jobs both end here: there is no topic to fetch, only cards to land.
  if (polled.outcome != PollOutcome::Completed) {
    CardLanding landed = cards_fetch_land(c, checked.root, job_items, up.digest_map);
    json result = {{"type", "result"},
                   {"job_id", job_id},
                   {"cancelled", true},
                   {"cards", written_json(landed)},
                   {"skipped", landed.kept}};
    result = result_doc_notes(result, changed, missing, landed.unattributed, c.sinks, true);
    event_emit(c.sinks, result);
    if (!json_lines) out << stopped_line(true, landed.written.size() + landed.kept) << "\n";
    return 0;
  }

  const json done = json::parse(polled.record);
  // Points into `done`, which must stay alive and unchanged while this is used.
  const json* result_obj = done.contains("result") && done["result"].is_object() ? &done["result"] : nullptr;
  if (!result_obj || !result_obj->contains("book_id") || !(*result_obj)["book_id"].is_string())
    throw Error("做成专题：任务完成了却没给专题号");
  const std::string book_id = (*result_obj)["book_id"].get<std::string>();
  // Parsed without exceptions: malformed text becomes a discarded value, which is turned into a
  // readable error below.
  json book = json::parse(cloud_get_ok(c, cloud_api_url(c.base, "/books/" + url_segment(book_id)), "取专题"),
                          nullptr, false);
  if (book.is_discarded()) throw Error("专题解析失败");
  const json topic_record = book.contains("data") ? book["data"] : json();

  // Documents the cloud could not compile are not in the topic, so they must not be recorded as
  // its sources.
  std::set<std::string> skipped_ids;
  if (result_obj->contains("skipped_items") && (*result_obj)["skipped_items"].is_array())
    for (const auto& e : (*result_obj)["skipped_items"])
      if (e.contains("id") && e["id"].is_string()) skipped_ids.insert(e["id"].get<std::string>());
  TopicLandRequest req;
  req.record = topic_record.dump();
  // Sources and source_items run in parallel: entry i of one is a path, entry i of the other its
  // item id. An item X with the paths a.md and b.md gives the sources a.md, b.md and the ids X, X.
  // kb_update_topic relies on equal lengths.
  req.source_items.emplace();
  for (const auto& [id, paths] : job_items) {
    if (skipped_ids.count(id)) continue;
    for (const auto& p : paths) {
      req.sources.push_back(p);
      req.source_items->push_back(id);
    }
  }
  fs::path placed;
  uint64_t chapters = 0;
  // A job fetched a second time finds its topic in the library already and reuses that folder
  // instead of writing another copy.
  if (auto existing = topic_with_id(checked.root, book_id)) {
    placed = *existing;
    chapters = topic_fingerprints(placed).size() - 1;  // its chapter notes, the introduction aside
  } else {
    // The topic is built in a staging folder and moved to its name afterwards, so an interrupted
    // landing does not leave a half-written topic under the final name.
    TopicLanded landed = topic_land(checked.root, c, req);
    placed = topic_place(checked.root, landed.staging, landed.title);
    topic_fault("topic_placed");
    chapters = landed.chapters;
  }
  CardLanding cards = cards_fetch_land(c, checked.root, job_items, up.digest_map);
  const std::vector<std::string> skipped = skipped_item_names(polled.record);
  json result = {{"type", "result"},        {"job_id", job_id},     {"book_id", book_id},
                 {"path", placed.string()}, {"chapters", chapters}, {"cards", written_json(cards)},
                 {"skipped", skipped}};
  result = result_doc_notes(result, changed, missing, cards.unattributed, c.sinks);
  event_emit(c.sinks, result);
  if (!json_lines) {
    out << paint("32", "✓", out_colors(env)) << " "
        << fmt::format("做成专题（{} 章）：{}", chapters, placed.string()) << "\n";
    if (!cards.written.empty()) out << fmt::format("  顺带写进库里 {} 张卡片", cards.written.size()) << "\n";
    if (!skipped.empty()) {
      std::string joined;
      for (size_t i = 0; i < skipped.size(); ++i) joined += (i ? "、" : "") + skipped[i];
      out << paint("33", "⚠", out_colors(env)) << " " << fmt::format("这几篇没编译成、没收进专题：{}", joined)
          << "\n";
    }
  }
  return 0;
}

// The name is read from a note that can be edited by hand and is joined to topics/, so it must be
// a single component: `Physics` passes, while `a/b`, `..` and an empty name fail. Both kinds of
// slash are refused on whatever platform this runs.
bool plain_folder_name(const std::string& n) {
  if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos ||
      n.find('\\') != std::string::npos)
    return false;
  // Catches root names without a slash, such as a drive prefix on Windows.
  return fs::path(n).has_filename() && !fs::path(n).has_root_path();
}

// Puts a saved new version in the place of its original. If the original is gone, one rename does
// it. Otherwise the version moves to a staging name, the original goes to the trash or, failing
// that, is kept beside it as a version of its own, and the staged folder takes the freed name. A
// journal covers the steps in between, so that an interrupted run can be recovered. The cloud is
// not involved.
int kb_switch_topic(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const bool json_lines = a.flag("json");
  KbSinks sinks{&kb_out_of(env), &kb_err_of(env), json_lines, stderr_colors(env)};
  std::error_code ec;
  const fs::path v = fs::absolute(expand_tilde(a.get("dir").value_or("")), ec).lexically_normal();
  if (ec) throw Error(ec.message());
  fs::path vdir = v;
  // A trailing slash leaves the last component empty, so /lib/topics/X/ becomes /lib/topics/X.
  if (!vdir.has_filename()) vdir = vdir.parent_path();
  // The climb starts at the parent of its argument; the added file name makes it start at the
  // folder itself.
  auto root = library_root_by_folder(vdir / "_index.md", "topics");
  if (!root) throw Error(fmt::format("这里不是库里的专题文件夹：{}", vdir.string()));
  platform::Clock& clock = env.clock ? *env.clock : platform::system_clock();
  library::WriteHandle handle = library::library_open_guarded(*root);
  EditLock lock = edit_lock_take(*root, clock);
  // Comes before the note is read, since recovery may move the very folders this command is about.
  recover_swaps(*root, sinks);

  TopicIntro intro = topic_intro_read(vdir);
  const auto n = topic_new_version_of(intro);
  if (!n) throw Error(fmt::format("这不是另存的新版，不用换：{}", vdir.string()));
  if (!plain_folder_name(*n))
    throw Error(fmt::format("这份新版记的原专题「{}」不是 topics 下的一个文件夹名，没有换", *n));
  const fs::path t = topics_dir(*root) / *n;
  std::string original;
  std::optional<std::string> trashed_as, kept_reason;
  std::optional<fs::path> kept_at;
  // There is no original to protect here, so one rename is enough and no journal is opened.
  if (!platform::exists_nofollow(t)) {
    front_matter_set_text(*intro.front_matter, "new_version_of", std::nullopt);
    topic_intro_write(intro);
    bool moved = false;
    try {
      moved = platform::rename_no_replace(vdir, t);
    } catch (const std::exception& e) {
      throw Error(e.what()).wrap(fmt::format("没能把 {} 放到 {}", vdir.string(), t.string()));
    }
    if (!moved) throw Error(fmt::format("没能把 {} 放到 {}", vdir.string(), t.string()));
    original = "gone";
  } else {
    TopicIntro orig;
    try {
      orig = topic_intro_read(t);
    } catch (const Error& e) {
      throw e.with(fmt::format("{} 不是专题了，没有换", t.string()));
    }
    // The folder under the recorded name must be the very topic this version came from: the same
    // cloud id, and not itself marked as a new version.
    if (topic_id(orig) != topic_id(intro) || topic_new_version_of(orig))
      throw Error(fmt::format("{} 不是这份新版的原版，没有换", t.string()));
    // A hidden name with a fresh uuid does not collide with other folders, and as it lies in
    // topics/ the later rename stays within one directory.
    const fs::path s = topics_dir(*root) / ("." + topic_folder_slug(*n) + "." + library::uuid_v4() + ".tmp");
    // Opened before the first folder moves, so that from here on a recovery can tell what was
    // under way.
    SwapJournal j = topic_swap_begin(*root, t, s);
    bool moved = false;
    try {
      moved = platform::rename_no_replace(vdir, s);
    } catch (const std::exception&) {
      moved = false;  // reported below
    }
    if (!moved) throw Error(fmt::format("没能挪动 {}", vdir.string()));
    topic_fault("staged_moved");
    // Answers a failed step by putting the staged folder back as a version of the original and
    // closing the journal. If the staged folder no longer exists there is nothing to put back. It
    // returns the error for the caller to throw, with the version's place added where one was
    // found.
    auto roll_back = [&](const Error& e) -> Error {
      if (!platform::exists_nofollow(s)) {
        swap_journal_close(j);
        return e;
      }
      try {
        const fs::path back = topic_place_as_version(*root, s, t);
        swap_journal_close(j);
        return e.with(fmt::format("没有换，新版仍在 {}", back.string()));
      } catch (const Error&) {
        return e;  // the journal stays for the next recovery
      }
    };
    try {
      // The mark is cleared only once the folder is staged, so a failure before this point leaves
      // it a proper new version.
      TopicIntro staged = topic_intro_read(s);
      front_matter_set_text(*staged.front_matter, "new_version_of", std::nullopt);
      topic_intro_write(staged);
    } catch (const Error& e) {
      throw roll_back(e);
    }
    try {
      system_trash()(t);
      original = "trashed";
      trashed_as = t.filename().string();
    } catch (const Error& e) {
      try {
        // The trash did not take it, so the original becomes a version of itself under another
        // name. That frees its place and lets switch-topic bring it back later. If this fails as
        // well, nothing has been replaced and the staging is undone.
        kept_at = topic_place_as_version(*root, t, t);
        original = "kept";
        kept_reason = e.message();
      } catch (const Error& e2) {
        throw roll_back(e2);
      }
    }
    topic_fault("original_moved");
    try {
      if (!platform::rename_no_replace(s, t)) throw Error(fmt::format("新版没能放到 {}", t.string()));
    } catch (const Error& e) {
      throw roll_back(e);
    } catch (const std::exception& e) {
      // Exceptions that are not of type Error need the same rollback, or the new version would
      // stay under its hidden name.
      throw roll_back(Error(e.what()).wrap(fmt::format("新版没能放到 {}", t.string())));
    }
    topic_fault("placed");
    // Closed only after the new version stands under its final name; a crash before that leaves
    // the journal for recovery.
    swap_journal_close(j);
    topic_fault("journal_removed");
  }
  if (json_lines) {
    // `original` is gone, trashed or kept. original_path is filled only for kept and trashed_as
    // only for trashed; otherwise they are null.
    kb_out_of(env) << json{{"type", "result"},
                           {"path", t.string()},
                           {"original", original},
                           {"original_path", kept_at ? json(kept_at->string()) : json(nullptr)},
                           {"trashed_as", trashed_as ? json(*trashed_as) : json(nullptr)}}
                          .dump()
                   << "\n";
    return 0;
  }
  kb_out_of(env) << paint("32", "✓", out_colors(env)) << " " << fmt::format("已换成新版：{}", t.string())
                 << "\n";
  if (original == "trashed")
    kb_err_of(env) << fmt::format("原版已移进废纸篓，在那里叫「{}」，需要时可以从那里找回", *trashed_as)
                   << "\n";
  if (original == "kept")
    kb_err_of(env) << fmt::format(
                          "原版没能移进废纸篓（{}），留在 {}；看过后可以删掉，或用 varo kb switch-topic 换回",
                          *kept_reason, kept_at->string())
                   << "\n";
  return 0;
}

}  // namespace

// --- Update-topic -------------------------------------------------------------

namespace {

// A payload for Error::of: `message` is the text for the user, `code` the word a program can
// match.
struct IsNewVersion {
  std::string of;
  std::string message() const {
    return fmt::format("这是另存的新版：先用 varo kb switch-topic 换上，或删掉它，再更新原专题「{}」", of);
  }
  const char* code() const { return "topic_is_new_version"; }
};
struct RemoveUnmatched {
  std::vector<std::string> asked;
  std::string message() const {
    std::string joined;
    for (size_t i = 0; i < asked.size(); ++i) joined += (i ? "、" : "") + asked[i];
    return fmt::format(
        "要移出的这几份对不上专题里的素材：{}。照上面列出的本机文档路径或素材号再移出（旧版 varo "
        "做的专题只收路径）；什么都没扣",
        joined);
  }
  const char* code() const { return "topic_remove_unmatched"; }
};

// The last line serves replace_failed. The reason `gone` has its own wording in kb_update_topic
// and does not come here.
std::string note_reason_text(const std::string& reason) {
  if (reason == "modified") return "本机这份专题改过";
  if (reason == "no_baseline") return "这份专题是旧版 varo 做的，判不出云端有没有人改过";
  return "原地换没换成";
}

// Cuts at the last dot only: docs/a.b.md gives a.b. A name whose only dot comes first, like
// .hidden, stays whole, and a path that ends in a slash is returned unchanged.
std::string file_stem_string(const std::string& path) {
  const fs::path p(path);
  const std::string name = p.filename().string();
  if (name.empty()) return path;
  const auto dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// `items` is set only when each kept path has a known id, and then runs parallel to `sources`.
// `dropped` holds recorded paths that nobody asked to remove but whose item is not in `keep`.
struct SourcesAfter {
  std::vector<std::string> sources;
  std::optional<std::vector<std::string>> items;
  std::vector<std::string> dropped;
};

// Works out which paths a topic records after an update: old ones in their order, then those of
// new items. With old paths a, b, c, removed b, ids a=1 and c=3, new item 4 with path d and keep
// {1, 4}, the sources are a, d, the items 1, 4, and c is dropped.
SourcesAfter topic_sources_after_update(const std::vector<std::string>& old_paths,
                                        const std::set<std::string>& removed,
                                        const std::map<std::string, std::string>& path_ids,
                                        const std::map<std::string, std::vector<std::string>>& new_docs,
                                        const std::set<std::string>& keep) {
  std::vector<std::pair<std::string, std::optional<std::string>>> kept;
  auto has = [&](const std::string& p) {
    return std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.first == p; });
  };
  SourcesAfter out;
  for (const auto& p : old_paths) {
    if (removed.count(p) || has(p)) continue;
    auto id = path_ids.find(p);
    // A path without a known id cannot be judged against `keep`, so it stays; it then leaves
    // `items` unset.
    if (id == path_ids.end())
      kept.emplace_back(p, std::nullopt);
    else if (keep.count(id->second))
      kept.emplace_back(p, id->second);
    else
      out.dropped.push_back(p);
  }
  for (const auto& [id, paths] : new_docs)
    if (keep.count(id))
      for (const auto& p : paths)
        if (!has(p)) kept.emplace_back(p, id);
  bool all_ids = true;
  std::vector<std::string> ids;
  for (const auto& [p, id] : kept) {
    out.sources.push_back(p);
    if (id)
      ids.push_back(*id);
    else
      all_ids = false;
  }
  // One unknown id would put the lists out of step, so the ids are left out as a whole. If no path
  // is kept, the result is an empty list, which still counts as set.
  if (all_ids) out.items = ids;
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "、" : "") + v[i];
  return out;
}

// Rebuilds a topic with documents added or removed. It works out which item ids leave the topic,
// rewrites only the note if the content stays the same, and otherwise confirms a quote, runs a job
// and lands the result. The local folder is replaced only if it was not edited and the job was
// built on the version it records; otherwise the new version is saved beside it. If the topic was
// changed elsewhere in the cloud, the cloud's copy is saved instead.
int kb_update_topic(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const bool json_lines = a.flag("json");
  const bool fetch_only = a.flag("fetch_only");
  const std::optional<std::string> user_key = a.get("idempotency_key");
  const std::vector<std::string> files = a.all("files");
  const std::vector<std::string> removes = a.all("remove");
  const ExtraHeader cap{"X-varo-Capabilities", "topic_update_direct"};
  const std::string label = "更新专题";

  CloudContext c = cloud_context(env, json_lines);
  {
    std::vector<fs::path> paths = {fs::path(a.get("topic").value_or(""))};
    for (const auto& f : files) paths.emplace_back(f);
    policy_check(paths);
  }
  std::error_code ec;
  const fs::path topic = fs::absolute(expand_tilde(a.get("topic").value_or("")), ec).lexically_normal();
  fs::path tdir = topic.has_filename() ? topic : topic.parent_path();
  auto root_opt = library_root_by_folder(tdir / "_index.md", "topics");
  if (!root_opt) throw Error(fmt::format("这里不是库里的专题文件夹：{}", tdir.string()));
  const fs::path root = *root_opt;

  std::vector<std::string> missing;
  // Without new files only the root is set, so the locked recheck below still opens and locks the
  // library but has no documents to compare.
  CheckedDocs checked{root, {}};
  if (!files.empty()) {
    auto docs = docs_present(files, fetch_only, user_key);
    missing = std::move(docs.missing);
    checked = docs_check(docs.present);
    // Compared in canonical form, since the topic and the documents may have been typed through
    // different links. From then on the topic's own root is used.
    if (library::canonical_path_lenient(checked.root) != library::canonical_path_lenient(root))
      throw Error(fmt::format("新素材要在这个专题所在的库里：{}", root.string()));
    checked.root = root;
  }
  OpenLibrary open = docs_recheck_locked(checked, *c.clock);
  recover_swaps(root, c.sinks);

  TopicIntro intro = topic_intro_read(tdir);
  const auto book_id = topic_id(intro);
  if (!book_id) throw Error(fmt::format("这个专题没有云端编号，没法更新：{}", tdir.string()));
  if (auto of = topic_new_version_of(intro)) throw Error::of(IsNewVersion{*of});
  // Needed here as well, because docs_present makes this check only when files were given.
  if (fetch_only && !user_key) throw Error("只取回（--fetch-only）要带 --idempotency-key");
  if (!fetch_only && !names_contain(cloud_capabilities(c).names, "topic_update_direct"))
    throw Error("服务端暂不支持更新专题，稍后再试");
  const auto cloud_version = front_matter_text(*intro.front_matter, "cloud_version");
  const std::vector<std::string> recorded = front_matter_text_list(*intro.front_matter, "sources");
  std::optional<std::vector<std::string>> recorded_ids;
  // With different lengths, entry i of one list no longer belongs to entry i of the other. The ids
  // then count as absent, and the topic is treated like one that has no recorded ids.
  if (intro.front_matter->contains("source_items")) {
    auto ids = front_matter_text_list(*intro.front_matter, "source_items");
    if (ids.size() == recorded.size()) recorded_ids = ids;
  }
  auto is_recorded = [&](const std::string& p) {
    return std::find(recorded.begin(), recorded.end(), p) != recorded.end();
  };

  // Removal entries as library-relative paths where they name a file of the library.
  std::vector<std::string> entries;
  for (const auto& r : removes) {
    fs::path p = expand_tilde(r);
    std::string entry = r;
    // Lets an entry typed with backslashes match the recorded form with forward slashes.
    std::replace(entry.begin(), entry.end(), '\\', '/');
    std::error_code e2;
    // An item id normally is neither absolute nor an existing file, so it stays as typed and is
    // matched as an id later.
    if (p.is_absolute() || fs::exists(p, e2)) {
      const fs::path abs = fs::absolute(p, e2).lexically_normal();
      const fs::path rel = abs.lexically_relative(root);
      // An entry outside the library would give a path that starts with `..`; it keeps its typed
      // form.
      if (!rel.empty() && *rel.begin() != "..") entry = rel.generic_string();
    }
    entries.push_back(entry);
  }
  // Legacy topics learn the ids of the documents named for removal.
  std::vector<DocEntry> removal_docs;
  if (!recorded_ids) {
    std::vector<std::string> named;
    // Only a recorded document that is still on disk can be uploaded to learn its id. One that is
    // gone finds no match by its path and is reported as unmatched when a new update is started.
    for (const auto& e : entries)
      if (is_recorded(e) && e.starts_with("docs/") && is_file(root / e)) named.push_back((root / e).string());
    if (!named.empty()) removal_docs = docs_check(named).docs;
  }

  StopWatchState stop;
  std::optional<std::string> started_id, started_key;
  UploadOutcome up, removal_up;
  if (fetch_only) {
    stop = stop_watch_take(env);
    // Nothing is uploaded on a fetch: the job is found by its key, and both groups of documents
    // are matched to its items.
    auto [id, body] = job_lookup_by_key(c, "/curate-jobs", *user_key, "取回专题更新",
                                        ExtraHeader{"X-varo-Capabilities", "job_items"});
    event_emit(c.sinks, {{"type", "key"}, {"idempotency_key", *user_key}});
    event_emit(c.sinks, {{"type", "job"}, {"job_id", id}, {"idempotency_key", *user_key}});
    started_id = id;
    started_key = *user_key;
    up = docs_match_job(c, "/curate-jobs", id, "取回专题更新", checked.docs, digest_of_file);
    removal_up = docs_match_job(c, "/curate-jobs", id, "取回专题更新", removal_docs, digest_of_file);
  } else {
    up = docs_upload(c, checked.docs, digest_of_file);
    // For a topic without recorded ids, uploading the documents to be removed is what links their
    // paths to item ids.
    removal_up = docs_upload(c, removal_docs, digest_of_file);
  }
  std::map<std::string, std::string> path_ids;
  if (recorded_ids) {
    for (size_t i = 0; i < recorded.size(); ++i) path_ids[recorded[i]] = (*recorded_ids)[i];
  } else {
    // If a path turns up under several ids, the greatest in string order wins: of i1 and i2, i2 is
    // kept.
    for (const auto& [id, paths] : removal_up.item_map)
      for (const auto& p : paths)
        if (!path_ids.count(p) || path_ids[p] < id) path_ids[p] = id;
  }
  auto id_has_paths = [&](const std::string& id) {
    return std::any_of(path_ids.begin(), path_ids.end(), [&](const auto& kv) { return kv.second == id; });
  };

  std::set<std::string> removed_paths, removal_ids;
  std::optional<std::vector<std::pair<std::string, std::string>>> cloud_items;
  // Loads the cloud's item list at most once and only when an entry cannot be settled from
  // recorded data. Once `cloud_items` is set it counts as loaded, even if the list is empty.
  auto fetch_items = [&] {
    if (cloud_items) return;
    json j = json::parse(
        cloud_get_ok(c, cloud_api_url(c.base, "/books/" + url_segment(*book_id) + "/items"), "取专题的素材"),
        nullptr, false);
    if (j.is_discarded()) throw Error("专题的素材解析失败");
    cloud_items.emplace();
    if (j.contains("data") && j["data"].is_array())
      for (const auto& e : j["data"])
        if (e.contains("itemId") && e["itemId"].is_string())
          cloud_items->emplace_back(
              e["itemId"].get<std::string>(),
              e.contains("title") && e["title"].is_string() ? e["title"].get<std::string>() : "");
  };
  // Gives false as long as the list has not been loaded, so fetch_items must come first where the
  // answer matters.
  auto in_cloud = [&](const std::string& id) {
    return cloud_items && std::any_of(cloud_items->begin(), cloud_items->end(),
                                      [&](const auto& x) { return x.first == id; });
  };
  // The existing job already settled which items leave, so entries are only turned into the
  // recorded paths to drop; one that matches nothing is ignored.
  if (fetch_only) {
    for (const auto& e : entries) {
      if (is_recorded(e)) removed_paths.insert(e);
      for (const auto& [p, id] : path_ids)
        if (id == e) removed_paths.insert(p);
    }
  } else {
    // True when recorded ids exist and each entry is a recorded path or a known id, so the request
    // for the cloud's list can be saved.
    bool all_local = std::all_of(entries.begin(), entries.end(), [&](const std::string& e) {
      return recorded_ids && (is_recorded(e) || id_has_paths(e));
    });
    if (!entries.empty() && (!recorded_ids || !all_local)) fetch_items();
    std::vector<std::string> unmatched;
    for (const auto& e : entries) {
      if (is_recorded(e)) {
        auto id = path_ids.find(e);
        // A recorded id is accepted as it is. One learned by uploading must also be in the cloud
        // topic, because the local file may have changed since the topic was made and then leads
        // to a different item.
        if (id != path_ids.end() && (recorded_ids || in_cloud(id->second))) {
          removed_paths.insert(e);
          removal_ids.insert(id->second);
          continue;
        }
      }
      // An entry that is an item id takes along the paths recorded under it.
      if (id_has_paths(e)) {
        removal_ids.insert(e);
        for (const auto& [p, id] : path_ids)
          if (id == e) removed_paths.insert(p);
        continue;
      }
      // The cloud has this item but no recorded path leads to it, so its id is removed and there
      // is no local path to drop.
      if (recorded_ids && in_cloud(e)) {
        removal_ids.insert(e);
        continue;
      }
      unmatched.push_back(e);
    }
    // One unmatched entry stops the whole update. The items and paths that can be named are
    // printed first, because the error's text refers to them.
    if (!unmatched.empty()) {
      fetch_items();
      if (json_lines) {
        json items = json::array();
        for (const auto& [id, title] : *cloud_items) items.push_back({{"id", id}, {"title", title}});
        event_emit(c.sinks, {{"type", "cloud_items"}, {"items", items}, {"paths", recorded}});
      } else {
        std::ostream& err = kb_err_of(env);
        err << "专题里现有的素材（素材号  标题）：\n";
        for (const auto& [id, title] : *cloud_items) err << "  " << id << "  " << title << "\n";
        err << "专题记下的本机文档路径：\n";
        for (const auto& p : recorded) err << "  " << p << "\n";
      }
      throw Error::of(RemoveUnmatched{unmatched});
    }
  }
  // Ids that a remaining path or a new document still refers to. If a.md and b.md share item X and
  // only a.md is removed, X stays in `still`: it is not taken out of the cloud topic, and a.md
  // goes to kept_paths.
  std::set<std::string> still;
  for (const auto& p : recorded)
    if (!removed_paths.count(p))
      if (auto id = path_ids.find(p); id != path_ids.end()) still.insert(id->second);
  for (const auto& id : up.item_ids) still.insert(id);
  std::vector<std::string> final_removal, kept_paths;
  for (const auto& id : removal_ids)
    if (!still.count(id)) final_removal.push_back(id);
  for (const auto& p : removed_paths)
    if (auto id = path_ids.find(p); id != path_ids.end() && still.count(id->second)) kept_paths.push_back(p);
  std::vector<std::string> removed_list(removed_paths.begin(), removed_paths.end());

  // Only the recorded paths change: no cloud job.
  const bool new_known = std::all_of(up.item_ids.begin(), up.item_ids.end(), [&](const std::string& id) {
    return std::any_of(path_ids.begin(), path_ids.end(), [&](const auto& kv) { return kv.second == id; });
  });
  // The new files are items the topic already has and no item leaves it, so only the recorded
  // paths need to change and nothing is charged. With neither files nor removals given, this is
  // skipped and the update goes on to a full rebuild.
  if (!fetch_only && (!files.empty() || !entries.empty()) && new_known && final_removal.empty() &&
      !a.flag("estimate")) {
    // Holds the known ids, so no path is dropped here: the removed ones go and new ones are added.
    std::set<std::string> keep;
    for (const auto& [p, id] : path_ids) keep.insert(id);
    SourcesAfter after = topic_sources_after_update(recorded, removed_paths, path_ids, up.item_map, keep);
    TopicIntro again = topic_intro_read(tdir);
    (*again.front_matter)["sources"] = after.sources;
    // Old ids are erased when no full new list exists, since the two lists must stay in step.
    if (after.items)
      (*again.front_matter)["source_items"] = *after.items;
    else
      again.front_matter->erase("source_items");
    topic_intro_write(again);
    event_emit(c.sinks, {{"type", "result"},
                         {"outcome", "local"},
                         {"path", tdir.string()},
                         {"removed", removed_list},
                         {"kept", kept_paths},
                         {"sources", after.sources}});
    if (!json_lines)
      kb_out_of(env) << paint("32", "✓", out_colors(env)) << " "
                     << fmt::format("只改了专题记的素材路径（素材内容都还在专题里，不用重做、没扣点数）：{}",
                                    tdir.string())
                     << "\n";
    return 0;
  }

  // A copy of the cloud's current version beside the local topic.
  auto save_cloud_copy_beside = [&]() -> Error {
    // This conflict is returned whether or not the copy can be saved; a failure along the way is
    // added to its text instead of replacing it. The copy is marked as a new version of this
    // topic, which is what switch-topic looks for.
    const Error conflict = Error::of(CloudJobError{CloudJobError::Variant::VersionConflict});
    try {
      json book =
          json::parse(cloud_get_ok(c, cloud_api_url(c.base, "/books/" + url_segment(*book_id)), "取专题"),
                      nullptr, false);
      if (book.is_discarded() || !book.is_object()) throw Error("专题解析失败");
      TopicLandRequest req;
      req.record = book.contains("data") ? book["data"].dump() : "null";
      // The recorded sources are carried over as they are, because the requested changes did not
      // happen.
      req.sources = recorded;
      req.source_items = recorded_ids;
      req.new_version_of = tdir.filename().string();
      req.old_intro = intro;
      TopicLanded landed = topic_land(root, c, req);
      const fs::path placed = topic_place(root, landed.staging, landed.title);
      event_emit(c.sinks, {{"type", "saved"}, {"path", placed.string()}, {"new_version_of", tdir.string()}});
      return conflict.with(
          fmt::format("{}没做：这个专题在别处改过，没扣点数。云端现在的一份另存在 {}；看过后用 varo kb "
                      "switch-topic 换上，再更新",
                      label, placed.string()));
    } catch (const Error& e) {
      return conflict.with(fmt::format("{}没做：这个专题在别处改过，没扣点数；云端现在的一份没能另存（{}）",
                                       label, e.alternate()));
    }
  };

  if (!fetch_only) {
    const json estimate = cloud_post_json({&c, "/curations/estimate",
                                           json{{"action", "book_update"},
                                                {"book_id", *book_id},
                                                {"new_item_ids", up.item_ids},
                                                {"remove_item_ids", final_removal}}
                                               .dump(),
                                           "更新专题预估", cap});
    const json data = estimate.contains("data") ? estimate["data"] : json();
    // The quote ties the job to the price that was shown, so without it no job is started.
    if (!data.is_object() || !data.contains("quoteToken") || !data["quoteToken"].is_string())
      throw Error("更新专题预估：服务端没给报价凭据，没有继续（什么都没扣）");
    const std::string quote = data["quoteToken"].get<std::string>();
    // The cloud's version is not the one recorded here, so the topic was changed elsewhere. A real
    // run saves the cloud's copy and stops, while `--estimate` only warns and goes on to show the
    // price.
    if (cloud_version && data.contains("contentVersion") && data["contentVersion"].is_string() &&
        data["contentVersion"].get<std::string>() != *cloud_version) {
      if (!a.flag("estimate")) throw save_cloud_copy_beside();
      if (!json_lines)
        kb_err_of(env) << paint("33", "⚠", c.sinks.colors)
                       << " 这个专题在别处改过，真更新时不会更新，会把云端现在的一份另存在旁边\n";
    }
    const size_t final_count =
        data.contains("finalItemIds") && data["finalItemIds"].is_array() ? data["finalItemIds"].size() : 0;
    // Why the result would be saved beside the topic and not replace it; unset if it can take its
    // place. This is a forecast for the question only, as the folder is checked again after the
    // job.
    std::optional<std::string> reason;
    if (!cloud_version)
      reason = "no_baseline";
    else if (!topic_unchanged(tdir))
      reason = "modified";
    json removing = json::array();
    std::vector<std::string> titles;
    for (const auto& id : final_removal) {
      // The title comes from the cloud's list if that was loaded, else from the file names
      // recorded for the item, else it is the id itself.
      std::string title;
      if (cloud_items)
        for (const auto& [cid, t] : *cloud_items)
          if (cid == id && !t.empty()) title = t;
      if (title.empty() && id_has_paths(id)) {
        std::vector<std::string> names;
        for (const auto& [p, pid] : path_ids) {
          if (pid != id) continue;
          const std::string stem = file_stem_string(p);
          // Counts the leaving paths with the same stem: docs/a/notes.md and docs/b/notes.md both
          // give `notes`, so `same` is 2 and the full path is shown to tell them apart.
          int same = 0;
          for (const auto& [q, qid] : path_ids)
            if (std::find(final_removal.begin(), final_removal.end(), qid) != final_removal.end() &&
                file_stem_string(q) == stem)
              ++same;
          names.push_back(same >= 2 ? p : stem);
        }
        title = joined(names);
      }
      if (title.empty()) title = id;
      removing.push_back({{"id", id}, {"title", title}});
      titles.push_back(title);
    }
    std::string plan = "整本按全部素材重做，";
    // The JSON output carries the titles in `removing`, so its sentence gives only the count.
    if (!final_removal.empty())
      plan += json_lines
                  ? fmt::format("并从专题里移出 {} 份素材；", final_removal.size())
                  : fmt::format("并从专题里移出这 {} 份素材：{}；", final_removal.size(), joined(titles));
    if (reason)
      plan += fmt::format("{}，做完另存一份新版、原专题不动，看过再换上；", note_reason_text(*reason));
    const bool go = estimate_confirm(c, estimate.dump(), label, fmt::format("共 {} 份素材", final_count),
                                     std::make_pair(json{{"removing", removing}}.dump(), plan),
                                     a.flag("estimate"), cli.yes, confirm_io(env));
    if (!go) return 0;
    json body = {{"book_id", *book_id},
                 {"new_item_ids", up.item_ids},
                 {"remove_item_ids", final_removal},
                 {"quote_token", quote}};
    // Lets the server refuse if the topic changes between the estimate and the start; that refusal
    // is handled below.
    if (cloud_version) body["base_content_version"] = *cloud_version;
    stop = stop_watch_take(env);
    std::string record;
    try {
      record = job_start({&c, "/curations/update", body.dump(), label, cap}, user_key,
                         [] { return library::uuid_v4(); });
    } catch (const Error& e) {
      // Two refusals get an answer of their own: a changed quote becomes its own job error, and a
      // version conflict saves the cloud's copy. Other errors pass through unchanged.
      const auto* refused = e.find<CloudRefused>();
      if (refused && refused->code_text == "QUOTE_CHANGED")
        throw Error::of(CloudJobError{CloudJobError::Variant::QuoteChanged}).wrap(label + "没做");
      if (refused && refused->code_text == "CONTENT_VERSION_CONFLICT") throw save_cloud_copy_beside();
      throw;
    }
    const json rec = json::parse(record);
    started_id = rec["job_id"].get<std::string>();
    started_key = rec["idempotency_key"].get<std::string>();
  }

  PollResult polled;
  try {
    polled = job_poll(c, "/curate-jobs/" + url_segment(*started_id), label, *started_key, stop, false);
  } catch (const Error& e) {
    const auto* k = e.find<CloudJobError>();
    // The conflict can also come up after the start was accepted, while the job runs, and must end
    // the same way.
    if (k && k->variant == CloudJobError::Variant::VersionConflict) throw save_cloud_copy_beside();
    throw;
  }
  auto written_json = [](const CardLanding& l) {
    json w = json::array();
    for (const auto& x : l.written)
      w.push_back({{"path", x.path.string()}, {"title", x.title}, {"kind", x.kind}});
    return w;
  };
  std::ostream& out = kb_out_of(env);
  if (polled.outcome != PollOutcome::Completed) {
    // The topic folder and its recorded sources stay as they were; only finished cards land.
    CardLanding cards = cards_fetch_land(c, root, up.item_map, up.digest_map);
    event_emit(c.sinks, {{"type", "result"},
                         {"job_id", *started_id},
                         {"cancelled", true},
                         {"cards", written_json(cards)},
                         {"skipped", cards.kept}});
    if (!json_lines) out << stopped_line(true, cards.written.size() + cards.kept) << "\n";
    return 0;
  }
  const json done = json::parse(polled.record);
  const json result_obj =
      done.contains("result") && done["result"].is_object() ? done["result"] : json::object();
  const json target =
      done.contains("targetIds") && done["targetIds"].is_object() ? done["targetIds"] : json::object();
  // The items the finished topic holds: those the job aimed at, less those it skipped. As the
  // `keep` set they decide which recorded paths survive.
  std::set<std::string> new_set;
  if (target.contains("item_ids") && target["item_ids"].is_array())
    for (const auto& e : target["item_ids"])
      if (e.is_string()) new_set.insert(e.get<std::string>());
  if (result_obj.contains("skipped_items") && result_obj["skipped_items"].is_array())
    for (const auto& e : result_obj["skipped_items"])
      if (e.contains("id") && e["id"].is_string()) new_set.erase(e["id"].get<std::string>());
  SourcesAfter after = topic_sources_after_update(recorded, removed_paths, path_ids, up.item_map, new_set);

  json result = {{"type", "result"}, {"book_id", *book_id}};
  std::string summary;
  std::optional<fs::path> already;
  // The result may have been landed by an earlier run. A folder with this topic's id and this
  // content version proves it, and is reported instead of landing a second copy; a saved new
  // version counts as well.
  if (result_obj.contains("content_version") && result_obj["content_version"].is_string()) {
    const std::string cv = result_obj["content_version"].get<std::string>();
    for (const auto& t : library::notes_walk(root, {}).topics) {
      if (t.note.id != *book_id) continue;
      try {
        if (front_matter_text(*topic_intro_read(t.note.folder).front_matter, "cloud_version") == cv) {
          already = t.note.folder;
          break;
        }
      } catch (const Error&) {
        continue;  // an unreadable folder is passed over
      }
    }
  }
  if (already) {
    result["outcome"] = "already";
    result["path"] = already->string();
    summary = paint("32", "✓", out_colors(env)) + " " + fmt::format("这一版已在库里：{}", already->string());
  } else {
    json book = json::parse(
        cloud_get_ok(c, cloud_api_url(c.base, "/books/" + url_segment(*book_id)), "取专题"), nullptr, false);
    if (book.is_discarded() || !book.is_object()) throw Error("专题解析失败");
    // Read again because the note can have been edited while the job ran.
    TopicIntro now = intro;
    try {
      now = topic_intro_read(tdir);
    } catch (const Error&) {
      now = intro;  // the folder went away meanwhile: the record read at the start stands
    }
    const bool base_matches = cloud_version && target.contains("base_content_version") &&
                              target["base_content_version"] == *cloud_version;
    const bool exists = fs::is_directory(tdir, ec);
    // The folder is replaced only if the job was built on the version recorded here, the folder
    // exists and it has no local edits; otherwise replacing it could lose changes.
    const bool planned = base_matches && exists && topic_unchanged(tdir);
    TopicLandRequest req;
    req.record = book.contains("data") ? book["data"].dump() : "null";
    req.sources = after.sources;
    req.source_items = after.items;
    req.old_intro = now;
    // The mark is set at landing only when the result is already known to sit beside the topic. A
    // result meant to take over the topic's name must not carry it.
    if (exists && !planned) req.new_version_of = tdir.filename().string();
    TopicLanded landed = topic_land(root, c, req);
    std::string outcome = "saved";
    std::optional<std::string> reason, trashed_as;
    std::optional<fs::path> backup_left, writer_copy;
    fs::path path;
    // Checked a second time, since landing the topic leaves time for an edit that the swap would
    // push aside.
    if (planned && fs::is_directory(tdir, ec) && topic_unchanged(tdir)) {
      std::optional<Error> failure;
      // Set once the staged folder has taken the topic's name. From then on it can no longer be
      // saved beside the topic, so a later error is passed on instead of being answered that way.
      bool staged_gone = false;
      try {
        SwapJournal j = topic_swap_begin(root, tdir, landed.staging);
        bool moved = false;
        try {
          // The old folder moves to the journal's backup path before the staged one takes its
          // name. The journal notes its step after either rename, so a recovery can tell how far
          // the swap got.
          moved = platform::rename_no_replace(tdir, j.backup);
        } catch (const std::exception& e) {
          swap_journal_close(j);
          throw Error(e.what()).wrap(fmt::format("没能把 {} 换下来", tdir.string()));
        }
        if (!moved) {
          swap_journal_close(j);
          throw Error(fmt::format("没能把 {} 换下来", tdir.string()));
        }
        topic_fault("backed_up");
        swap_journal_set_step(j, "backed_up");
        bool placed = false;
        try {
          placed = platform::rename_no_replace(landed.staging, tdir);
        } catch (const std::exception&) {
          placed = false;  // handled below
        }
        if (!placed) {
          // Tries to put the old folder back. If that works, the journal is closed, and the error
          // below leads to saving the new version beside the topic.
          bool back = false;
          try {
            back = platform::rename_no_replace(j.backup, tdir);
          } catch (const std::exception&) {
            back = false;  // the journal stays for the next recovery
          }
          if (back) swap_journal_close(j);
          throw Error(fmt::format("新版没能放到 {}", tdir.string()));
        }
        topic_fault("swap_placed");
        swap_journal_set_step(j, "placed");
        topic_fault("swap_recorded");
        staged_gone = true;
        // Deals with the old folder. It may go to the trash, be left in place, or be kept as a
        // separate copy because it was written to during the update; the three cases are reported
        // apart.
        SwapOutcome o = topic_swap_finish(root, j.backup, tdir, system_trash(), j);
        swap_journal_close(j);
        topic_fault("swap_closed");
        outcome = "replaced";
        path = tdir;
        if (o.kind == SwapOutcome::Kind::Trashed) trashed_as = o.trashed_as;
        if (o.kind == SwapOutcome::Kind::Left) backup_left = o.path;
        if (o.kind == SwapOutcome::Kind::WriterCopy) writer_copy = o.path;
      } catch (const Error& e) {
        if (staged_gone || !platform::exists_nofollow(landed.staging)) throw;
        failure = e;
      }
      if (failure) {
        path = topic_place_as_version(root, landed.staging, tdir);
        kb_err_of(env) << failure->alternate() << "\n";
        reason = "replace_failed";
      }
    } else if (planned) {
      // The topic was edited between the two checks. The staged folder was landed without the
      // mark, so it has to be placed as a version here.
      path = topic_place_as_version(root, landed.staging, tdir);
      reason = "modified";
    } else if (!exists) {
      // The topic's folder is gone, so the result takes its old path if it can, and otherwise a
      // name made from its title.
      bool moved = false;
      try {
        moved = platform::rename_no_replace(landed.staging, tdir);
      } catch (const std::exception&) {
        moved = false;  // placed under its title instead
      }
      path = moved ? tdir : topic_place(root, landed.staging, landed.title);
      reason = "gone";
    } else {
      // This one was already marked as a new version at landing, so it can be placed under its
      // title.
      path = topic_place(root, landed.staging, landed.title);
      reason = cloud_version ? "modified" : "no_baseline";
    }
    result["outcome"] = outcome;
    result["path"] = path.string();
    // Null when the topic was replaced or the result took over its old path, since then there is
    // no original left to switch with.
    result["new_version_of"] = outcome == "saved" && path != tdir ? json(tdir.string()) : json(nullptr);
    result["note_reason"] = reason ? json(*reason) : json(nullptr);
    result["backup_left"] = backup_left ? json(backup_left->string()) : json(nullptr);
    result["writer_copy"] = writer_copy ? json(writer_copy->string()) : json(nullptr);
    result["trashed_as"] = trashed_as ? json(*trashed_as) : json(nullptr);
    result["chapters"] = landed.chapters;
    result["dropped"] = after.dropped;
    const std::string check = paint("32", "✓", out_colors(env)) + " ";
    if (outcome == "replaced")
      summary = check + fmt::format("专题已更新（{} 章）：{}", landed.chapters, path.string());
    else if (reason == "gone")
      summary = check + fmt::format("专题已更新（{} 章）：原来的文件夹不在了，新版放在 {}", landed.chapters,
                                    path.string());
    else
      summary =
          check + fmt::format("新版（{} 章）另存在 {}：{}，原专题没动。看过后用 varo kb switch-topic 换上",
                              landed.chapters, path.string(), note_reason_text(*reason));
    if (!json_lines) {
      if (backup_left)
        kb_err_of(env) << fmt::format("旧版没能移进废纸篓，留在 {}；看过后可以自己删掉",
                                      backup_left->string())
                       << "\n";
      if (trashed_as)
        kb_err_of(env) << fmt::format("更新前的旧版已移进废纸篓，在那里叫「{}」，需要时可以找回", *trashed_as)
                       << "\n";
      if (writer_copy)
        kb_err_of(env) << paint("33", "⚠", c.sinks.colors) << " "
                       << fmt::format("你在更新时改过的那份没有丢，另存在了 {}", writer_copy->string())
                       << "\n";
    }
  }
  // Also runs when the topic itself was already there, so a repeated fetch can still bring in
  // cards that did not land before.
  CardLanding cards = cards_fetch_land(c, root, up.item_map, up.digest_map);
  const std::vector<std::string> skipped = skipped_item_names(polled.record);
  result["job_id"] = *started_id;
  result["cards"] = written_json(cards);
  result["skipped"] = skipped;
  result["removed"] = removed_list;
  result["kept"] = kept_paths;
  result["missing_docs"] = missing;
  event_emit(c.sinks, result);
  if (!json_lines) {
    out << summary << "\n";
    if (!kept_paths.empty())
      out << "  这几条路径去掉了，素材内容还有别的文档引着、仍在专题里：" << joined(kept_paths) << "\n";
    if (!cards.written.empty()) out << fmt::format("  顺带写进库里 {} 张卡片", cards.written.size()) << "\n";
    if (!skipped.empty())
      out << paint("33", "⚠", out_colors(env)) << " "
          << fmt::format("这几篇没编译成、没收进专题：{}", joined(skipped)) << "\n";
  }
  return 0;
}

}  // namespace

// --- Synthesis ------------------------------------------------------------------

namespace {

// Collects cards from the command line and from a search, filters them into one batch and has the
// cloud or a local engine write a synthesis. The batch key first looks for a finished synthesis in
// the library, and then lets a repeated run reach the same cloud job. Here the estimate comes
// before the lock, so the cards are compared with their digests once the lock is taken.
int kb_synthesize(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const bool json_lines = a.flag("json");
  const bool fetch_only = a.flag("fetch_only");
  const std::string engine = a.get("engine").value_or("auto");
  KbSinks sinks{&kb_out_of(env), &kb_err_of(env), json_lines, stderr_colors(env)};
  if (fetch_only && engine == "local")
    throw Error("只取回（--fetch-only）只用于云端交过的那一单，不能和 --engine local 一起用");
  // The search words serve as the theme when none is given. Spacing is evened out first, so that
  // it does not lead to a different key.
  const std::string theme = collapse_whitespace(a.get("theme").value_or(a.get("search").value_or("")));
  if (theme.empty()) throw Error("要写综述的主题：--theme <主题>");
  std::optional<fs::path> root;
  if (auto v = a.get("vault")) root = fs::absolute(expand_tilde(*v)).lexically_normal();
  std::vector<fs::path> paths;
  for (const auto& typed : a.all("cards")) {
    std::error_code ec;
    const fs::path p = fs::absolute(expand_tilde(typed), ec).lexically_normal();
    if (ec) throw Error(ec.message());
    if (!is_file(p)) throw Error(fmt::format("不是文件：{}", p.string()));
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (ext != ".md" || p.filename().string().starts_with("."))
      throw Error(fmt::format("不是卡片（卡片是 .md 文件）：{}", p.string()));
    auto r = library_root_by_folder(p, "cards");
    if (!r) throw Error(fmt::format("这张卡片不在库的 cards/ 文件夹里：{}", p.string()));
    // The library comes from `--vault` or from the first card; each further card must lie in the
    // same one.
    if (root && library::canonical_path_lenient(*root) != library::canonical_path_lenient(*r))
      throw Error(fmt::format("这些卡片不在同一间库里：{} 与 {}", root->string(), r->string()));
    root = *r;
    paths.push_back(p);
  }
  // Runs parallel to `paths`. The origin decides how a failure is treated: an unreadable card the
  // user named is an error, one from the search is skipped and counted.
  std::vector<bool> from_search(paths.size(), false);
  if (auto words = a.get("search")) {
    if (!root) {
      if (auto active = active_library_dir())
        root = *active;
      else
        throw Error("还没有当前库：先登录，或用 --vault 指定库目录");
    }
    library::IndexHandle h = library::index_open(*root);
    if (library::index_status(h).state == "temporary")
      kb_err_of(env) << "⚠️  这次用临时索引（不保存，下次重新扫）："
                     << library::index_status(h).problem.value_or("") << "\n";
    const auto sync = library::index_sync_retrying(h);
    for (const auto& p : sync.unreadable_notes)
      kb_err_of(env) << "⚠️  读不出这里，其中的卡片与专题没有列进来：" << p << "\n";
    auto r = library::index_search_tx(h, *words, library::SearchLayer::Card, 43);
    // When there are more hits than were returned, the search is repeated with the full total as
    // its limit, so the count check below and its message work with the real number.
    if (r.total_cards > r.cards.size())
      r = library::index_search_tx(h, *words, library::SearchLayer::Card,
                                   static_cast<int64_t>(r.total_cards));
    for (const auto& hit : r.cards) {
      std::string ext = hit.file.extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
      // The same two rules as for typed cards, but a hit that breaks them is passed over instead
      // of failing the run.
      if (ext != ".md" || hit.file.filename().string().starts_with(".")) continue;
      paths.push_back(hit.file);
      from_search.push_back(true);
    }
  }
  if (!root) throw Error("至少给两张卡片，或用 --search 从库里搜出卡片");

  std::vector<SynthCard> batch;
  size_t removed = 0, unreadable = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const fs::path& p = paths[i];
    SynthCard card;
    card.path = p;
    card.from_search = from_search[i];
    std::string text;
    bool readable = true;
    try {
      text = platform::read_file(p);
    } catch (const std::exception&) {
      readable = false;  // reported below by where the card came from
    }
    auto doc = items::front_matter_read(text);
    const size_t lead = text.find_first_not_of(" \t\r\n");
    // The text opens with --- yet no front matter could be read, so the header is broken. Taken as
    // plain text, the card would lose its id and send its header as content.
    if (!doc.front_matter && lead != std::string::npos && text.compare(lead, 3, "---") == 0) readable = false;
    if (!readable) {
      if (!card.from_search) throw Error(fmt::format("读不出这张卡片：{}", p.string()));
      ++unreadable;
      continue;
    }
    // Taken over the whole file, header included, so the later comparison also notices an edit to
    // the front matter.
    card.digest = sha256_hex(text);
    auto fm_text = [&](const char* k) -> std::optional<std::string> {
      if (doc.front_matter && doc.front_matter->is_object() && doc.front_matter->contains(k) &&
          (*doc.front_matter)[k].is_string())
        return (*doc.front_matter)[k].get<std::string>();
      return std::nullopt;
    };
    card.markdown = doc.front_matter ? doc.body : text;
    card.kind = fm_text("kind").value_or("");
    card.title = fm_text("title").value_or(p.stem().string());
    if (auto id = fm_text("id")) {
      card.id = *id;
    } else {
      // A card without an id goes by its path within the library, or by its full path if it lies
      // outside, so the same file gets the same id in the next run.
      const fs::path rel =
          library::canonical_path_lenient(p).lexically_relative(library::canonical_path_lenient(*root));
      card.id = rel.empty() || *rel.begin() == ".." ? library::canonical_path_lenient(p).generic_string()
                                                    : rel.generic_string();
    }
    // A card that was typed and also found by the search counts once. Typed cards come first, so
    // theirs is the entry that is kept.
    if (std::any_of(batch.begin(), batch.end(), [&](const SynthCard& b) { return b.id == card.id; }))
      continue;
    // Counted rather than silently dropped, so the messages can explain why the batch is smaller
    // than what was selected.
    if (card.kind == "synthesis") {
      ++removed;
      continue;
    }
    batch.push_back(std::move(card));
  }
  const std::string suffix = removed ? fmt::format("（综述卡不再拿来综述，去掉了 {} 张）", removed) : "";
  // Applies to what the filters left: 3 files of which 2 are syntheses leave 1 and fail.
  if (batch.size() < 2)
    throw Error(fmt::format("至少要 {} 张卡片才能综述，这次只有 {} 张{}", 2, batch.size(), suffix));
  if (batch.size() > 42)
    throw Error(fmt::format("最多 {} 张，请缩小范围（这次选中了 {} 张{}）", 42, batch.size(), suffix));
  const std::string key = a.get("idempotency_key").value_or(synth_batch_key(theme, batch));
  if (removed && !json_lines)
    kb_err_of(env) << fmt::format("综述卡不再拿来综述，去掉了 {} 张", removed) << "\n";
  if (unreadable) {
    const std::string text = fmt::format("有 {} 张卡片读不出，已跳过", unreadable);
    event_emit(sinks, {{"type", "skipped"}, {"unreadable", unreadable}, {"text", text}});
    if (!json_lines) kb_err_of(env) << text << "\n";
  }
  auto existing_line = [&](const fs::path& p) {
    event_emit(sinks, {{"type", "result"}, {"existing", p.string()}, {"path", p.string()}, {"title", theme}});
    if (!json_lines) kb_out_of(env) << fmt::format("这份综述已在：{}", p.string()) << "\n";
    return 0;
  };
  // Comes before the estimate, the lock and the engine, so a repeated run ends here at no cost;
  // this holds for `--estimate` and `--fetch-only` too.
  if (auto existing = synthesis_find_existing(*root, key)) return existing_line(*existing);
  // Opens the library, takes the edit lock and then compares the cards with the digests read
  // earlier; the braces guarantee that order. The caller must keep the returned object, because
  // the lock ends with it.
  auto recheck = [&](platform::Clock& clock) {
    OpenLibrary open{library::library_open_guarded(*root), edit_lock_take(*root, clock)};
    for (const auto& b : batch) {
      std::string now;
      try {
        now = sha256_hex(platform::read_file(b.path));
      } catch (const std::exception&) {
        now.clear();  // a card gone since it was read counts as changed
      }
      if (now != b.digest) throw Error(fmt::format("有卡片刚被改过，再运行一次：{}", b.path.string()));
    }
    return open;
  };
  // Shared ending of the local and the cloud path. If the landing found the synthesis already
  // there, that is reported instead of a new card.
  auto result_line = [&](const SynthesisLanded& landed, const std::optional<std::string>& job,
                         const char* word) {
    if (landed.existing) return existing_line(landed.path);
    event_emit(sinks, {{"type", "result"},
                       {"path", landed.path.string()},
                       {"title", theme},
                       {"cards", batch.size()},
                       {"cited", landed.cited},
                       {"engine", word},
                       {"job_id", job ? json(*job) : json(nullptr)}});
    if (!json_lines)
      kb_out_of(env) << paint("32", "✓", out_colors(env)) << " "
                     << fmt::format("写进库里一张综述卡（引了 {} 张卡片）：{}", landed.cited,
                                    landed.path.string())
                     << "\n";
    return 0;
  };

  // The local engine only when asked for by name; otherwise the cloud.
  if (engine == "local") {
    engine::local_engine_ensure(engine::Choice::Local, engine::Target::Generation);
    const engine::EngineDecision d =
        engine::engine_for_ability("kb.synthesize", engine::Choice::Local, false, paths);
    if (d.local()) {
      const std::string count = fmt::format("{} 张卡片", batch.size());
      const std::string free_note = "用本地引擎整理，不扣点数";
      // Ends before the lock is taken and without a request to the engine.
      if (a.flag("estimate")) {
        event_emit(sinks, {{"type", "estimate"}, {"data", {{"engine", "local"}}}, {"text", free_note}});
        if (!json_lines) kb_out_of(env) << free_note << "\n";
        return 0;
      }
      if (!cli.yes &&
          !confirm_io(env).ask(fmt::format("\n知识综述（{}）：{}\n继续？[Y/n] ", count, free_note))) {
        event_emit(sinks, {{"type", "result"}, {"cancelled", true}});
        return 0;
      }
      platform::Clock& clock = env.clock ? *env.clock : platform::system_clock();
      OpenLibrary open = recheck(clock);
      if (!json_lines) kb_err_of(env) << fmt::format("用本地引擎整理 {}，可能要几分钟…", count) << "\n";
      // Trailing slashes go, so that appending the API path does not double them.
      std::string base = d.url;
      while (!base.empty() && base.back() == '/') base.pop_back();
      json cited = json::array();
      for (const auto& b : batch)
        cited.push_back({{"id", b.id},
                         {"kind", b.kind},
                         {"title", b.title},
                         {"content_json", {{"markdown", b.markdown}}}});
      // One blocking request covers the whole generation, hence 1800 seconds instead of the 60
      // used for the cloud. Proxies are bypassed for the local engine.
      const CloudHttpClient http =
          cloud_http_client_builder(base).no_proxy().timeout(std::chrono::seconds(1800)).build();
      HttpResult res =
          http.send("POST", base + "/api/synthesis-generate", {{"content-type", "application/json"}},
                    json{{"theme", theme}, {"cited_cards", cited}}.dump());
      // No reply at all means the connection failed, which gets advice on starting the engine; a
      // reply with an error status is handled below.
      if (!res.reply)
        throw Error(res.failure.text)
            .wrap(fmt::format("连接本地引擎失败（{}）。请先启动本地引擎：`varo serve --local-engine <地址>`",
                              base));
      const json reply = json::parse(res.reply->body, nullptr, false);
      if (res.reply->status < 200 || res.reply->status > 299) {
        std::string why;
        if (reply.is_object() && reply.contains("error") && reply["error"].is_object() &&
            reply["error"].contains("message") && reply["error"]["message"].is_string())
          why = reply["error"]["message"].get<std::string>();
        else {
          const std::string& body = res.reply->body;
          size_t cut = 0;
          // Each round takes one byte and then the UTF-8 continuation bytes that follow it (those
          // of the form 10xxxxxx), so 中 with its three bytes counts as one and is not cut in half.
          for (int n = 0; cut < body.size() && n < 300; ++n)  // 300 characters, not bytes
            for (++cut; cut < body.size() && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80;) ++cut;
          why = body.substr(0, cut);
        }
        throw Error(fmt::format("本地引擎没整理成：{}", why));
      }
      // A reply without the expected content becomes null here and is handed on to synthesis_land
      // in that form.
      const json content = reply.is_object() && reply.contains("data") && reply["data"].is_object() &&
                                   reply["data"].contains("content_json")
                               ? reply["data"]["content_json"]
                               : json();
      return result_line(synthesis_land(*root, theme, batch, key, content.dump()), std::nullopt, "local");
    }
  }

  // The login is asked for only from here on, so an existing synthesis or a local run works
  // without one.
  CloudContext c = cloud_context(env, json_lines);
  policy_check(paths);
  json cards = json::array();
  for (const auto& b : batch)
    cards.push_back({{"id", b.id}, {"kind", b.kind}, {"title", b.title}, {"markdown", b.markdown}});
  json body = {{"theme", theme}, {"cards", cards}};
  if (!fetch_only) {
    const json estimate =
        cloud_post_json({&c, "/synthesis/from-cards/estimate", body.dump(), "知识综述预估", std::nullopt});
    if (!estimate_confirm(c, estimate.dump(), "知识综述", fmt::format("{} 张卡片", batch.size()),
                          std::nullopt, a.flag("estimate"), cli.yes, confirm_io(env)))
      return 0;
  }
  // The question above can stay open for a long time, and the request body was built before it; a
  // card edited since then would no longer match what is sent.
  OpenLibrary open = recheck(*c.clock);
  std::string job_id;
  if (fetch_only) {
    job_id = job_lookup_by_key(c, "/synthesis-jobs", key, "取回综述", std::nullopt).first;
    event_emit(sinks, {{"type", "key"}, {"idempotency_key", key}});
    event_emit(sinks, {{"type", "job"}, {"job_id", job_id}, {"idempotency_key", key}});
    if (!json_lines) kb_err_of(env) << "找到了上次那一单，取回结果…\n";
  } else {
    body["idempotency_key"] = key;
    // Announced before the request goes out, so the key is known even if the connection drops
    // while the job is being started.
    event_emit(sinks, {{"type", "key"}, {"idempotency_key", key}});
    if (!json_lines) kb_err_of(env) << "中途断了，重跑同一条命令即可找回，不会重复扣\n";
    const json reply = cloud_post_json({&c, "/synthesis/from-cards", body.dump(), "知识综述", std::nullopt});
    const json data = reply.contains("data") ? reply["data"] : json();
    if (!data.is_object() || !data.contains("jobId") || !data["jobId"].is_string())
      throw Error("知识综述：服务端没给任务号");
    job_id = data["jobId"].get<std::string>();
    const bool was = data.contains("isExisting") && data["isExisting"] == true;
    event_emit(sinks, {{"type", "job"}, {"job_id", job_id}, {"idempotency_key", key}, {"existing", was}});
    if (!json_lines)
      kb_err_of(env) << (was ? "这批卡片与主题之前已经交过，接着取那一次的结果，不另扣"
                             : "已开始整理，可能要一两分钟…")
                     << "\n";
  }
  StopWatchState plain;  // the synthesis never holds the stop watch: pauses are plain sleeps
  PollResult polled = job_poll(c, "/synthesis-jobs/" + url_segment(job_id), "知识综述", key, plain, false);
  // A stopped synthesis leaves no partial result to land, unlike cards, so it ends as an error.
  if (polled.outcome == PollOutcome::Cancelled)
    throw Error::of(CloudJobError{CloudJobError::Variant::JobFailed}).wrap("知识综述已停下，额度已退回");
  const json rec = json::parse(polled.record);
  const json content =
      rec.contains("result") && rec["result"].is_object() && rec["result"].contains("content_json")
          ? rec["result"]["content_json"]
          : json();
  return result_line(synthesis_land(*root, theme, batch, key, content.dump()), job_id, "cloud");
}

}  // namespace

// Must run before a `kb` subcommand is dispatched. The hook for the crash tests is set up last and
// does nothing unless one of its variables is set.
void kb_commands_install() {
  set_subcommand_handler(CommandKind::Kb, "capabilities", kb_capabilities);
  set_subcommand_handler(CommandKind::Kb, "make-cards", kb_make_cards);
  set_subcommand_handler(CommandKind::Kb, "make-topic", kb_make_topic);
  set_subcommand_handler(CommandKind::Kb, "switch-topic", kb_switch_topic);
  set_subcommand_handler(CommandKind::Kb, "update-topic", kb_update_topic);
  set_subcommand_handler(CommandKind::Kb, "synthesize", kb_synthesize);
  topic_die_at_install();
}

}  // namespace varo::cli
