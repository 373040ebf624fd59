/*
 * Lists, cancels and fetches a user's cloud tasks, turning the service's replies into terminal
 * text or one-line JSON receipts. Each command opens a `Connection` and judges the HTTP status
 * itself, since a reply with any status is handed back. Fetching has two roads: the plain one
 * polls until the task ends and prints or saves the text, while the JSON one asks once and places
 * a finished result in the active library. The library's task ledger links task ids to documents,
 * so fetching a task again answers with the document it already became.
 */
#include "cli/commands/tasks_command.h"
#include "cli/commands/transport_words.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>

#include <sstream>
#include "cli/convert/library_mode.h"
#include "cli/dispatch/dispatch.h"
#include "core/account/cloud.h"
#include "core/aitext/answer_clean.h"
#include "core/cloud/http_client.h"
#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/fs/safe_files.h"
#include "core/items/item_file.h"
#include "core/items/text_util.h"
#include "core/items/time_text.h"
#include "core/landing/folders.h"
#include "core/landing/landing.h"
#include "core/library/failed_match.h"
#include "core/library/files.h"
#include "core/library/handle.h"
#include "core/library/index/schema.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/open.h"
#include "core/library/safe_write.h"
#include "core/media/cloud_audio.h"
#include "core/paths/paths.h"
#include "core/run/placement.h"
#include "core/tasks/task_ledger.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// In bytes. A body of exactly this size is still parsed; a longer one is treated as unreadable.
constexpr size_t kLenientBodyMax = 65536;

// True for any byte that is not a UTF-8 continuation byte (binary 10xxxxxx), so counting such
// bytes counts characters. "某" is E6 9F 90: E6 counts, while 9F and 90 both mask to 0x80 and do
// not.
bool is_lead(unsigned char c) { return (c & 0xC0) != 0x80; }

// Blanks after the text up to n characters (not columns).
std::string pad_chars(const std::string& text, size_t n) {
  size_t chars = 0;
  for (unsigned char c : text) chars += is_lead(c);
  return chars >= n ? text : text + std::string(n - chars, ' ');
}

// The marks carry terminal colour codes, so they must not be measured with the width helpers. A
// status not known here gets a plain dot, which keeps the list printable.
std::string status_mark(const std::string& status) {
  if (status == "completed") return "\x1b[32m✓\x1b[0m";
  if (status == "failed") return "\x1b[31m✗\x1b[0m";
  if (status == "processing" || status == "uploading") return "\x1b[33m⟳\x1b[0m";
  if (status == "queued" || status == "pending") return "\x1b[36m⏵\x1b[0m";
  return "·";
}

// Gives nothing for a value that is not an object, an absent key or a value that is not a string.
// An empty string still counts as present, which `text_at` cannot tell apart from absence.
std::optional<std::string> text_member(const json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// For the members a list row cannot do without. The message speaks of the task list, so other
// replies need their own check.
std::string required_text(const json& j, const char* key) {
  auto v = text_member(j, key);
  if (!v) throw Error(fmt::format("云端任务列表读不懂：缺 {}", key));
  return *v;
}

// Looks before it reads, because `at` throws when the path does not exist. Every mismatch along
// the path collapses into an empty string.
std::string text_at(const json& j, const char* pointer) {
  const json::json_pointer p(pointer);
  if (!j.is_object() || !j.contains(p) || !j.at(p).is_string()) return {};
  return j.at(p).get<std::string>();
}

// Turns the JSON library's exception into the program's own `Error`, with a line saying the
// cloud's answer could not be read.
json parse_strict(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const std::exception& e) {
    throw Error(e.what()).with("云端答复读不懂");
  }
}

// Meant for error replies, whose body may well be an HTML page. Parsing is told not to throw, and
// null stands for a body that is too long or not JSON, so callers test for null.
json parse_lenient(const std::string& body) {
  if (body.size() > kLenientBodyMax) return nullptr;
  json j = json::parse(body, nullptr, false);
  return j.is_discarded() ? json(nullptr) : j;
}

// Bundles the address, the key and the client for one command. `send` throws only when no reply
// arrived at all; a 404 or 500 comes back as an ordinary reply, and the caller must check its
// status.
struct Connection {
  std::string base, token;
  CloudHttpClient client;
  std::map<std::string, std::string> headers() const { return {{"x-api-key", token}}; }
  HttpReply send(const std::string& method, const std::string& url, const std::string& body = {},
                 bool json_body = false) const {
    auto h = headers();
    if (json_body) h["Content-Type"] = "application/json";
    HttpResult r = client.send(method, url, h, body);
    // The transfer library words its failures in English; the user gets ours and a next step.
    if (!r.reply)
      throw Error("连不上云端（" + transport_words(r.failure.text) +
                  "），检查网络（或代理设置）是否连通，再试一次");
    return *r.reply;
  }
};

// The connect timeout of 10 seconds and the total of 30 apply to each request, so a long wait for
// a task has to be made of many short requests.
Connection connect() {
  const CloudCredentials c = cloud_login_required("需要登录后才能使用云端任务。\n\n请先运行: varo auth");
  return Connection{c.base, c.token,
                    cloud_http_client_builder(c.base).connect_timeout(10s).timeout(30s).build()};
}

// Guards against the active library having changed since the caller looked. Without the option
// nothing is checked. Having no active library counts as a mismatch, and the error then carries an
// empty path for it.
void expect_library_check(const Cli& cli) {
  if (!cli.expect_library) return;
  const fs::path expected = fs::absolute(*cli.expect_library);
  const auto active = active_library_dir();
  if (!active || !library::same_path(expected, *active))
    throw Error::of(convert::LibrarySwitched{expected, active.value_or(fs::path())});
}

int list_command(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const Connection conn = connect();
  std::string url = fmt::format("{}/v1/tasks?limit={}", conn.base, a.get("limit").value_or("20"));
  // Encoding keeps a blank or `&` in the value from changing the query: "a b" is sent as "a%20b".
  if (auto s = a.get("status")) url += "&status=" + percent_encode_component(*s);
  const HttpReply r = conn.send("GET", url);
  if (r.status < 200 || r.status > 299) throw Error(fmt::format("查询失败 HTTP {} {}", r.status, r.body));
  // Built even when JSON is wanted, so a row without id, type or status throws before anything is
  // printed.
  const std::string text = tasks_list_text(r.body, a.flag("ids"));  // checks the rows
  if (cli.json_anywhere || a.flag("json"))
    *env.out << json{{"tasks", parse_strict(r.body)["data"]}}.dump() << "\n";
  else
    *env.out << text;
  return 0;
}

// With JSON output a settled answer gives a receipt and exit code 0, even if nothing was
// cancelled, so the caller reads `status`. The plain form reports a task that is unknown or
// already has output with exit code 1.
int cancel_command(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const std::string id = a.get("task_id").value_or("");
  const bool as_json = cli.json_anywhere || a.flag("json");
  if (as_json) expect_library_check(cli);
  const Connection conn = connect();
  // Cancelling means asking the service to set the task to "failed", which is why "failed" in the
  // reply below is the sign of success.
  const HttpReply r = conn.send("PATCH", fmt::format("{}/v1/tasks/{}", conn.base, id),
                                json{{"status", "failed"}}.dump(), true);
  if (as_json) {
    *env.out << cancel_receipt_json(id, r.status, r.body) << "\n";
    return 0;
  }
  if (r.status == 409) {
    const json body = parse_strict(r.body);
    std::string message = text_at(body, "/error/message");
    // The fallback sentence is used only when the reply has no message at all.
    if (!body.contains("/error/message"_json_pointer))
      message = "任务已产出结果，无法取消退款；可在 webapp 删除产出";
    *env.err << fmt::format("任务 {} 未取消：{}\n", id, message);
    return 1;
  }
  if (r.status == 404) {
    // Not every 404 is about the task. Only a reply recognised as "task not found" gets the plain
    // answer; any other becomes an error with the advice to try later. An oversized body is passed
    // on as empty instead of being examined.
    if (task_not_found_reply(r.status, r.body.size() > kLenientBodyMax ? std::string() : r.body)) {
      *env.err << fmt::format("任务不存在或无权访问: {}\n", id);
      return 1;
    }
    throw Error(fmt::format("取消失败 HTTP {}，稍后再试", r.status));
  }
  if (r.status < 200 || r.status > 299) throw Error(fmt::format("取消失败 HTTP {} {}", r.status, r.body));
  const json body = parse_strict(r.body);
  std::string status = text_at(body, "/data/status");
  // `text_at` returns an empty string both for an absent status and for an empty one, so the reply
  // is looked at again and only an absent or non-text status becomes "?".
  if (status.empty() &&
      !(body.contains("/data/status"_json_pointer) && body.at("/data/status"_json_pointer).is_string()))
    status = "?";
  // Any other status means the task had moved on, or had not been stopped, when the request came
  // in. The user is told which status it has, still with exit code 0.
  if (status == "failed")
    *env.err << fmt::format("已取消 task {}\n", id);
  else
    *env.err << fmt::format("任务 {} 当前已是 {} 状态\n", id, status);
  return 0;
}

// One answer about a task: `data` with its `status`, `type`, `result`, `error`.
struct TaskDetail {
  std::string type, status;
  json result;  // null when absent
  std::optional<std::string> error_code, error_message;
};

// A reply without `data` or without a status is refused, since no decision can be made on it. The
// type may be absent and is then empty, which the polling loop allows for.
TaskDetail detail_read(const std::string& body) {
  const json j = parse_strict(body);
  if (!j.is_object() || !j.contains("data") || !j["data"].is_object()) throw Error("服务端答复缺 data");
  const json& d = j["data"];
  TaskDetail t;
  auto status = text_member(d, "status");
  if (!status) throw Error("服务端答复缺任务状态");
  t.status = *status;
  t.type = text_member(d, "type").value_or("");
  if (d.contains("result")) t.result = d["result"];
  if (d.contains("error") && d["error"].is_object()) {
    t.error_code = text_member(d["error"], "code");
    t.error_message = text_member(d["error"], "message");
  }
  return t;
}

std::string failure_line(const std::string& id, const TaskDetail& t) {
  const bool has = t.error_code || t.error_message;
  return fmt::format("任务 {} 失败: {}: {}\n", id, has ? t.error_code.value_or("") : "FAILED",
                     has ? t.error_message.value_or("") : "task failed");
}

// The result's `text`, else its `markdown`; none when neither is a text.
std::optional<std::string> result_text(const json& result) {
  if (auto t = text_member(result, "text")) return t;
  return text_member(result, "markdown");
}

bool ai_text_kind(const std::string& kind) {
  return kind == "translate" || kind == "summarize" || kind == "ai-improve";
}

// A fetched translation may carry tables the model squeezed onto one line.
std::string fetched_text_tidy(const std::string& kind, std::string text) {
  // Only translations go through the table repair; the text of any other kind is returned
  // unchanged.
  if (kind != "translate") return text;
  return aitext::answer_table_repair(text);
}

// Writes an AI text result to a Markdown file inside the library, never
// over anything that is there: "written" or "exists".
std::string sidecar_write(const fs::path& library, const fs::path& sidecar, const std::string& text) {
  const std::string shown = sidecar.string();
  if (sidecar.extension() != ".md") throw Error(fmt::format("取回的旁件要以 .md 结尾：{}", shown));
  // On Windows a colon in a file name addresses an alternate data stream, so the text would not
  // end up in an ordinary visible file.
  if (sidecar.filename().string().find(':') != std::string::npos)
    throw Error(fmt::format("取回的旁件文件名里不能有冒号：{}", shown));
  std::error_code ec;
  // Both folders are resolved to their real paths before they are compared, so a link inside the
  // library that leads elsewhere is judged by its destination. `canonical` also requires the path
  // to exist, so no folder is created here.
  const fs::path lib = fs::canonical(library, ec);
  if (ec) throw Error(fmt::format("库不在：{}", library.string()));
  const fs::path parent = sidecar.has_parent_path() ? sidecar.parent_path() : fs::path(".");
  const fs::path folder = fs::canonical(parent, ec);
  if (ec) throw Error(fmt::format("旁件所在的目录不在：{}", parent.string()));
  // For a library `/lib`, the folder `/lib/a` gives "a" and `/lib` itself gives ".", both
  // accepted. `/other` gives "../other" and is refused, as is the empty result for paths on
  // different roots.
  const auto rel = folder.lexically_relative(lib);
  if (rel.empty() || *rel.begin() == "..") throw Error(fmt::format("取回的旁件要写在当前库里：{}", shown));
  if (!sidecar.has_filename()) throw Error("旁件路径没有文件名");
  const fs::path target = folder / sidecar.filename();
  // The link itself is examined, not its target, so even a dangling link counts as something that
  // is there.
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return "exists";
  try {
    write_new_file(target, text);
  } catch (const Error& e) {
    // The file may appear between the look above and the write. That case gets the same answer as
    // one found earlier, and not an error.
    if (e.find<OutputExists>()) return "exists";
    throw e.with(fmt::format("放不到 {}", shown));
  }
  return "written";
}

void quarantined_warn(const CloudTaskStore& store, std::ostream& err) {
  for (const auto& p : store.quarantined)
    err << fmt::format(
        "⚠️  库的云端任务账里有一份待并的记录读不懂，已改名留着：{}\n",
        p.string());
}

// The ledger with the 10-second wait; a failure says the result stays
// fetchable without a second charge.
CloudTaskStore tasks_open_ledger(const fs::path& library, std::ostream& err) {
  try {
    CloudTaskStore store = cloud_tasks_open(library);
    quarantined_warn(store, err);
    return store;
  } catch (const Error& e) {
    // Only a ledger that is busy gets the promise that fetching later costs nothing more. Any
    // other failure is passed on with the library's path added.
    if (e.find<CloudLedgerBusy>())
      throw Error(fmt::format("{}。这份转写还在服务端，稍后再取回不会再扣费", e.message()));
    throw e.with(fmt::format("库的云端任务账打不开：{}", library.string()));
  }
}

json already_imported_receipt(const std::string& id, const fs::path& doc) {
  return {{"output", doc.string()}, {"status", "already_imported"}, {"taskId", id}};
}

struct ImportRecord {
  std::string task_id;
  fs::path library;
  std::string text;
  bool transcription = false;
  std::string name;                   // the document's name, without ".md"
  std::optional<fs::path> recording;  // kept with a transcription
};

// The one entry of the library whose earlier conversion of `recording`
// failed, as the convert command finds it; none when there is no such entry,
// more than one, or the index cannot tell (then a warning says so).
std::optional<ItemTarget> failed_entry_of(const fs::path& root, const fs::path& recording,
                                          std::ostream& err) {
  // Brings the index up to date first, so that a failure recorded shortly before can be found.
  convert::library_index_refresh(root, err);
  library::FailedItemsSnapshot snapshot;
  try {
    library::IndexHandle h = library::index_open(root, cache_dir());
    const std::vector<fs::path> inputs{recording};
    snapshot = library::failed_items_snapshot(h, &inputs);
  } catch (const Error& e) {
    err << fmt::format("没转成的条目查不了（{}），这一批不落回原条目\n", e.alternate());
    return std::nullopt;
  } catch (const std::exception& e) {
    // The lookup is a convenience, so neither kind of exception stops the import: the result then
    // lands as a new document, and the warning tells the user why.
    err << fmt::format("没转成的条目查不了（{}），这一批不落回原条目\n", e.what());
    return std::nullopt;
  }
  const auto found = library::failed_items_for_input(snapshot, recording);
  // Two failed entries of one recording: which one is meant is not known.
  if (found.size() != 1) return std::nullopt;
  const auto& item = found.front();
  return ItemTarget{item.has_body ? item.folder.parent_path() : item.folder, item.id, std::nullopt};
}

// A fetched result becomes one document of the library, once per task: the
// ledger is held for the whole import and learns the task before anything
// is written, so two imports of one task cannot both land.
json transcript_import(const ImportRecord& r, std::ostream& err) {
  const fs::path docs = library::docs_dir_of(r.library);
  const Placement placement = placement_for_library(false, docs, 0);
  const library::WriteHandle guard = placement.library;
  const CloudTaskStore store = tasks_open_ledger(r.library, err);
  // Asked while the ledger is held. An import that had to wait for another one of the same task
  // finds that one's document here and adds nothing.
  if (auto doc = cloud_tasks_find(store, r.task_id)) return already_imported_receipt(r.task_id, *doc);
  const auto now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // The recording named with the transcription; one whose path cannot be
  // recognised is neither matched with an entry nor kept.
  std::optional<fs::path> recording;
  if (r.recording && convert::named_original_recognise(*r.recording, err)) recording = r.recording;
  // A recording whose conversion failed earlier left an entry: the fetched
  // transcription fills that entry rather than adding a second one.
  std::optional<fs::path> planned;
  if (recording)
    if (auto target = failed_entry_of(r.library, *recording, err))
      planned = item_target_land(placement, *target, recording).body;
  // Reached when there is no recording or no single failed entry to fill. A name that leaves
  // nothing usable as a file name becomes "未命名", so the folder still gets a name.
  if (!planned) {
    std::string stem = library::safe_file_stem(r.name);
    if (stem.empty()) stem = "未命名";
    planned = library::doc_folder_place(*guard, docs, items::local_date_today(), stem);
    try {
      landing::landing_begin(guard, docs, *planned, recording, 0);
    } catch (...) {
      // The folder was made just above, so removing it whole loses nothing of the user's. The
      // `error_code` form keeps a failed removal from throwing and hiding the first error, which
      // is then thrown on.
      std::error_code rm;
      fs::remove_all(planned->parent_path(), rm);
      throw;
    }
  }
  const fs::path body = *planned;
  try {
    // The task is recorded before the text is written. If recording fails, the landing is released
    // and the import ends before the text reaches the library.
    cloud_tasks_record(store, r.task_id, body, now);
  } catch (const Error& e) {
    // What the release has to say goes into a throwaway stream, so the user sees only the error
    // thrown below.
    std::ostringstream sink;
    landing::landing_release(body, sink);
    throw e.with("没能记下这份的云端任务，没有进库");
  }
  try {
    library::library_write(*guard, body, body.string(), r.text, std::nullopt);
  } catch (const std::exception& e) {
    std::ostringstream sink;
    landing::landing_release(body, sink);
    throw Error(e.what()).with(fmt::format("写不出 {}", body.string()));
  }
  landing::landings_finish(r.library, err);
  // `input` repeats the recording's path as it was given, even when the recording was not
  // recognised and so was not kept. Without a recording it is the document's name.
  json receipt{{"input", r.recording ? r.recording->string() : r.name}, {"output", body.string()}};
  // Without a readable record the receipt has no item id.
  if (auto id = items::item_record_read(library::item_record_path_of_body(body)).record.id)
    receipt["item_id"] = *id;
  receipt["status"] = "imported";
  receipt["taskId"] = r.task_id;
  return receipt;
}

int resume_json(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const std::string id = a.get("task_id").value_or("");
  std::optional<fs::path> library;
  // `kept` remembers why there is no library to write to, and `switched` that the active library
  // is not the expected one. Neither is thrown at once, because a task's status can be reported
  // without a library.
  std::optional<Error> kept;
  std::optional<Error> switched;
  try {
    library = active_library_dir();
    // Called only for its failure: when the configuration cannot be loaded, the library found on
    // the line above is given up again.
    app_config_load();
  } catch (const Error& e) {
    library.reset();
    kept = e;
  }
  if (!library && !kept) kept = Error("当前账号没有本机库，取回的结果没处放");
  try {
    expect_library_check(cli);
  } catch (const Error& e) {
    switched = e;
    // From here on the library that is active but not expected is out of reach, so nothing can be
    // written into it.
    library.reset();
    if (!kept) kept = Error("当前账号没有本机库，取回的结果没处放");
  }
  const auto sidecar = a.get("sidecar");
  // A task already fetched into the library is answered without asking the
  // service; a busy ledger must not hold up the first answer.
  bool lookup_owed = false;
  // A sidecar is not entered in the ledger, so there is nothing to look up for one.
  if (library && !sidecar) {
    try {
      const CloudTaskStore store = cloud_tasks_open_wait(*library, 0);
      quarantined_warn(store, *env.err);
      try {
        if (auto doc = cloud_tasks_find(store, id)) {
          *env.out << already_imported_receipt(id, *doc).dump() << "\n";
          return 0;
        }
      } catch (const Error&) {
      }
    } catch (const Error& e) {
      // Only a busy ledger leaves the question open for later. With any other failure the command
      // goes on to ask the service.
      lookup_owed = e.find<CloudLedgerBusy>() != nullptr;
    }
  }
  // Makes up for the lookup skipped above, this time waiting for the ledger. It runs only where
  // the service has no result to give, since an earlier import may still have the document.
  // `lookup_owed` implies that `library` is set.
  const auto owed_lookup = [&]() -> std::optional<fs::path> {
    if (!lookup_owed) return std::nullopt;
    const CloudTaskStore store = tasks_open_ledger(*library, *env.err);
    return cloud_tasks_find(store, id);
  };
  const Connection conn = connect();
  const HttpReply r =
      conn.send("GET", fmt::format("{}/v1/tasks/{}", conn.base, percent_encode_component(id)));
  const bool ok = r.status >= 200 && r.status <= 299;
  // A successful reply must be valid JSON. The body of a failed one is only a hint for recognising
  // "not found", so an unreadable one becomes null.
  const json body = ok ? parse_strict(r.body) : parse_lenient(r.body);
  json receipt{{"taskId", id}};
  // Merges the given members into the receipt and prints it as one line. The exit code is 0 for
  // every status answered this way, "failed" included; real errors leave by exception.
  const auto answer = [&](json extra) {
    for (auto& [k, v] : extra.items()) receipt[k] = v;
    *env.out << receipt.dump() << "\n";
    return 0;
  };
  if (task_not_found_reply(r.status, body.is_null() ? std::string() : body.dump())) {
    if (auto doc = owed_lookup()) return answer(already_imported_receipt(id, *doc));
    // If the active library is not the expected one, that is reported in place of "not found",
    // since it may well explain why the task is unknown.
    if (switched) throw *switched;
    return answer({{"status", "not_found"}});
  }
  if (!ok) throw Error(fmt::format("查询失败 HTTP {}", r.status));
  if (!body.is_object() || !body.contains("data") || !body["data"].is_object())
    throw Error("服务端答复缺 data");
  const json& d = body["data"];
  const std::string kind = text_member(d, "type").value_or("");
  const bool transcription = kind == "audio-transcribe";
  // The kind is judged before the status, so an unsupported task is refused even while it is still
  // running.
  if (!transcription && !ai_text_kind(kind))
    throw Error(fmt::format(
        "这个任务是「{}」，`--json` 只取回录音转写与 AI 翻译 / 摘要 / 优化；其他任务用不带 --json 的 "
        "`varo tasks resume <id> -o <文件>`",
        task_kind_label(kind)));
  const std::string status = text_member(d, "status").value_or("");
  if (status == "failed") {
    const std::string code = text_at(body, "/data/error/code");
    return answer({{"status", "failed"},
                   {"code", code.empty() ? "FAILED" : code},
                   {"message", text_at(body, "/data/error/message")}});
  }
  if (status == "cancelled") return answer({{"status", "cancelled"}});
  // Nothing waits here: a running task is reported as it stands, and the caller asks again when it
  // likes.
  if (status == "queued" || status == "processing" || status == "uploading")
    return answer({{"status", status}});
  if (status != "completed") throw Error(fmt::format("任务处在看不懂的状态：{}", status));
  const json result = d.contains("result") ? d["result"] : json(nullptr);
  const auto expired = [&] {
    if (auto doc = owed_lookup()) return answer(already_imported_receipt(id, *doc));
    return answer({{"status", "expired"}});
  };
  if (result.is_object() && result.contains("result_dropped") && result["result_dropped"] == true)
    return expired();
  // A null value passes and ends as "expired" below. A number or an object in its place is an
  // error, because it says nothing about expiry.
  for (const char* key : {"text", "markdown"})
    if (result.is_object() && result.contains(key) && !result[key].is_string() && !result[key].is_null())
      throw Error("服务端给的结果读不懂");
  const auto text = result.is_object() ? result_text(result) : std::nullopt;
  if (!text || text->empty()) return expired();
  if (transcription && sidecar)
    return answer(
        {{"status", "failed"}, {"code", "not_text_task"}, {"message", "这个任务是录音转写，不能写成旁件"}});
  // `kept` holds an error whenever `library` is empty, as each path above that clears the library
  // also fills it. This is the first point where a place to write is really needed.
  if (!library) throw *kept;
  if (transcription) {
    // Named after the recording: `--input`, else what the service was sent.
    std::string source = "录音";
    // With `--input talk/会议.mp3` the source is "会议.mp3" and the document is named "会议". Only
    // `--input` also supplies a recording to keep; a file name from the service serves for naming
    // alone.
    if (auto in = a.get("input"))
      source = fs::path(*in).filename().string();
    else if (auto sent = text_at(d, "/input/filename"); !sent.empty())
      source = fs::path(sent).filename().string();
    std::optional<fs::path> recording;
    if (auto in = a.get("input")) recording = fs::absolute(*in);
    return answer(transcript_import({id, *library, *text, true, fs::path(source).stem().string(), recording},
                                    *env.err));
  }
  const std::string tidy = fetched_text_tidy(kind, *text);
  if (!sidecar) {
    const std::string raw_name = a.get("name").value_or("");
    // A name made of blanks alone is treated like no name and gets the default below.
    std::string name(items::trim_ws(raw_name));
    if (name.empty()) name = "取回的 AI 结果";
    return answer(transcript_import({id, *library, tidy, false, name, std::nullopt}, *env.err));
  }
  // Made absolute before use, so the receipt's `output` stays valid for a caller with another
  // working directory.
  const fs::path target = fs::absolute(*sidecar);
  const std::string outcome = sidecar_write(*library, target, tidy);
  return answer({{"status", outcome}, {"output", target.string()}});
}

int resume_command(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  if (cli.json_anywhere || a.flag("json")) return resume_json(cli, env);
  const Connection conn = connect();
  // A clock from the environment takes precedence over the system's, so a caller can control the
  // waiting between polls.
  ResumeIo io{conn.base, conn.token, env.out, env.err, env.clock ? env.clock : &platform::system_clock()};
  std::optional<fs::path> output;
  if (auto o = a.get("output")) output = fs::absolute(*o);
  return tasks_resume_human(io, a.get("task_id").value_or(""), output);
}

}  // namespace

int tasks_resume_human(const ResumeIo& io, const std::string& id, const std::optional<fs::path>& output) {
  const Connection conn{io.base, io.token,
                        cloud_http_client_builder(io.base).connect_timeout(10s).timeout(30s).build()};
  const std::string url = fmt::format("{}/v1/tasks/{}", io.base, id);
  HttpReply r = conn.send("GET", url);
  if (r.status == 404) {
    if (task_not_found_reply(r.status, r.body.size() > kLenientBodyMax ? std::string() : r.body)) {
      *io.err << fmt::format("任务不存在或无权访问: {}\n", id);
      return 1;
    }
    throw Error(fmt::format("查询失败 HTTP {}，稍后再试", r.status));
  }
  if (r.status < 200 || r.status > 299) throw Error(fmt::format("查询失败 HTTP {} {}", r.status, r.body));
  TaskDetail t = detail_read(r.body);
  if (t.status == "failed") {
    *io.err << failure_line(id, t);
    return 1;
  }
  if (t.status == "cancelled") {
    *io.err << fmt::format("任务 {} 已取消（在 webapp / 其他客户端）\n", id);
    return 1;
  }
  if (t.status != "completed") {
    // Only a queued or processing task is worth waiting for. Any other status in the first answer
    // ends the command instead of starting an endless wait.
    if (t.status != "queued" && t.status != "processing") throw Error(fmt::format("未知状态: {}", t.status));
    *io.err << fmt::format("任务 {} 仍在 {} 状态；轮询等待...\n", id, t.status);
    std::chrono::milliseconds interval = 300ms;
    // No limit on the asks: the user stops with an interrupt.
    for (;;) {
      io.clock->sleep_for(interval);
      // The pause grows by half each time up to two seconds: 300, 450, 675, 1012, 1518 and then
      // 2000 ms, as 2277 is capped. Short tasks are noticed quickly and long ones cost few
      // requests.
      interval = std::min<std::chrono::milliseconds>(interval * 3 / 2, 2000ms);
      r = conn.send("GET", url);
      if (r.status < 200 || r.status > 299) throw Error(fmt::format("polling HTTP {} {}", r.status, r.body));
      // A later answer may come without a type. The earlier one is kept, because the tidying at
      // the end depends on it.
      const std::string kind = t.type;
      t = detail_read(r.body);
      if (t.type.empty()) t.type = kind;
      if (t.status == "completed") break;
      if (t.status == "failed") {
        *io.err << failure_line(id, t);
        return 1;
      }
      if (t.status == "cancelled") {
        *io.err << fmt::format("任务 {} 已取消\n", id);
        return 1;
      }
    }
  }
  const auto text = t.result.is_object() ? result_text(t.result) : std::nullopt;
  if (!text || text->empty()) {
    *io.err << fmt::format("任务 {} 结果已过期（保留 7 天，如需重跑请重新提交）\n", id);
    return 1;
  }
  const std::string tidy = fetched_text_tidy(t.type, *text);
  // The text goes either to the file or to standard output, and messages go to the error stream,
  // so piped output holds nothing but the result.
  if (output)
    write_atomic(*output, tidy);
  else
    *io.out << tidy;
  *io.err << fmt::format("[done] task {}\n", id);
  return 0;
}

// Several kinds share one label, so a label cannot be turned back into a kind. Kinds not in the
// table show as "其他".
std::string task_kind_label(const std::string& kind) {
  static const std::pair<const char*, const char*> labels[] = {
      {"pdf-convert", "PDF 提取"},      {"pdf-local", "PDF 提取"},       {"pdf-ocr", "AI 识别"},
      {"audio-transcribe", "AI 转录"},  {"url-extract", "网页（单篇）"}, {"site-extract", "网页（整站）"},
      {"asset-extract", "网页（PDF）"}, {"translate", "AI 翻译"},        {"lint", "版式优化"},
      {"office-convert", "文档转换"},   {"ai-improve", "AI 优化"},       {"md-import", "导入 MD/TXT"}};
  for (const auto& [id, label] : labels)
    if (kind == id) return label;
  return "其他";
}

// Works byte by byte and keeps only letters, digits and `-._~`. "a/某" becomes "a%2F%E6%9F%90". The
// bytes are taken as unsigned because `isalnum` is undefined for negative values.
std::string percent_encode_component(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) && c < 0x80)
      out += static_cast<char>(c);
    else if (c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Counts one column for an ASCII character and two for any other, which suits Chinese text: "AI
// 转录" is 3 + 4 = 7 columns.
size_t display_width(const std::string& text) {
  size_t w = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!is_lead(c)) continue;
    w += c < 0x80 ? 1 : 2;
  }
  return w;
}

std::string truncate_display(const std::string& text, size_t n) {
  // One column is reserved for the "…". For n = 5 the limit is 4: "AI 转录" keeps "AI " with 3
  // columns, the next character would make 5, and the result is "AI …". A text of exactly n
  // columns is shortened as well.
  const size_t limit = n == 0 ? 0 : n - 1;
  if (display_width(text) <= limit) return text;
  size_t w = 0, end = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    while (i + len < text.size() && !is_lead(static_cast<unsigned char>(text[i + len]))) ++len;
    const size_t cw = c < 0x80 ? 1 : 2;
    // Stops before a character that would pass the limit, so a wide character is dropped whole and
    // the cut falls between characters.
    if (w + cw > limit) break;
    w += cw;
    i += len;
    end = i;
  }
  return text.substr(0, end) + "…";
}

std::string pad_display(const std::string& text, size_t n) {
  const size_t w = display_width(text);
  return w >= n ? text : text + std::string(n - w, ' ');
}

// "2025-03-05T14:30:00Z" becomes "03-05 14:30", cut from the text without converting the time
// zone. A value shorter than the 16 characters up to the minutes, or without a "T", is shown as it
// came.
std::string task_time_text(const std::optional<std::string>& created_at) {
  if (!created_at) return {};
  const std::string& v = *created_at;
  const size_t t = v.find('T');
  if (v.size() < 16 || t == std::string::npos) return v;
  const std::string date = v.substr(0, t), time = v.substr(t + 1);
  // Cuts that would split a character keep the whole part.
  const auto cut = [](const std::string& s, size_t from, size_t to) -> std::optional<std::string> {
    if (to > s.size()) return std::nullopt;
    if (from < s.size() && !is_lead(static_cast<unsigned char>(s[from]))) return std::nullopt;
    if (to < s.size() && !is_lead(static_cast<unsigned char>(s[to]))) return std::nullopt;
    return s.substr(from, to - from);
  };
  return fmt::format("{} {}", cut(date, 5, 10).value_or(date), cut(time, 0, 5).value_or(time));
}

std::string tasks_list_text(const std::string& body, bool ids) {
  const json j = parse_strict(body);
  if (!j.is_object() || !j.contains("data") || !j["data"].is_array())
    throw Error("云端任务列表读不懂：缺 data 数组");
  struct Row {
    std::string id, type, status;
    std::optional<std::string> created;
    std::string name;
  };
  std::vector<Row> rows;
  for (const auto& item : j["data"]) {
    Row r{required_text(item, "id"),
          required_text(item, "type"),
          required_text(item, "status"),
          text_member(item, "createdAt"),
          {}};
    // The test with `contains` has to come first, since `operator[]` on a constant JSON object is
    // undefined for an absent key.
    if (item.contains("input") && item["input"].is_object()) {
      const json& in = item["input"];
      // The first of title, file name and address that is a text names the row, and an empty title
      // counts too. With none of them the column stays blank.
      r.name = text_member(in, "title")
                   .value_or(text_member(in, "filename").value_or(text_member(in, "url").value_or("")));
    }
    rows.push_back(std::move(r));
  }
  if (rows.empty()) return "\x1b[2m暂无任务记录\x1b[0m\n";
  std::string out =
      fmt::format("\n\x1b[1m最近任务\x1b[0m  \x1b[2m({} 条，--limit N 查看更多)\x1b[0m\n\n", rows.size());
  for (const auto& r : rows)
    out +=
        fmt::format("  {}  {}  {}  \x1b[2m{}\x1b[0m\n", status_mark(r.status),
                    pad_chars(pad_display(task_kind_label(r.type), 12), 12),
                    pad_chars(pad_display(truncate_display(r.name, 40), 40), 40), task_time_text(r.created));
  // The ids stand in a block of their own, in the same order as the rows above, so they can be
  // matched by position.
  if (ids) {
    out += "\n\x1b[2mID:\x1b[0m\n";
    for (const auto& r : rows) out += fmt::format("  {}\n", r.id);
  } else {
    out += "\n\x1b[2m恢复 / 取消任务：用 `varo tasks list --ids` 查看完整 ID\x1b[0m\n";
  }
  return out;
}

// The order of the tests matters: an unknown task first, then a conflict, then other failures, and
// only then the successful replies, where `refunded` is looked at before the status.
std::string cancel_receipt_json(const std::string& task_id, int status, const std::string& body) {
  const bool ok = status >= 200 && status <= 299;
  const json j = ok ? parse_strict(body) : parse_lenient(body);
  json receipt{{"taskId", task_id}};
  const auto not_cancelled = [&](std::string code, std::string message) {
    receipt["status"] = "not_cancelled";
    receipt["code"] = std::move(code);
    receipt["message"] = std::move(message);
  };
  if (task_not_found_reply(status, j.is_null() ? std::string() : j.dump())) {
    receipt["status"] = "not_found";
  } else if (status == 409) {
    // Reported as "completed" only if the status and the error code agree. Any other conflict
    // passes on the service's own code and message.
    if (text_at(j, "/data/status") == "completed" && text_at(j, "/error/code") == "TASK_HAS_OUTPUT")
      receipt["status"] = "completed";
    else
      not_cancelled(text_at(j, "/error/code"), text_at(j, "/error/message"));
  } else if (!ok) {
    throw Error(fmt::format("取消失败 HTTP {}", status));
  } else if (j.is_object() && j.contains("refunded") && j["refunded"].is_object()) {
    // An object under `refunded` is the proof that this request ended the task. With it the status
    // is not consulted; without it `{"data":{"status":"failed"}}` yields "already_ended".
    receipt["status"] = "cancelled";
    receipt["refunded"] = j["refunded"];
  } else {
    const json::json_pointer p("/data/status");
    if (!j.is_object() || !j.contains(p) || !j.at(p).is_string()) throw Error("服务端答复缺任务状态");
    const std::string s = j.at(p).get<std::string>();
    if (s == "completed")
      receipt["status"] = "completed";
    else if (s == "failed" || s == "cancelled")
      receipt["status"] = "already_ended";
    else
      not_cancelled("TASK_STILL_ACTIVE", fmt::format("任务仍是 {}，这次没有取消", s));
  }
  return receipt.dump();
}

// The three handlers are private to this file, so dispatch can reach them only after this
// registration has run.
void tasks_install() {
  set_subcommand_handler(CommandKind::Tasks, "list", list_command);
  set_subcommand_handler(CommandKind::Tasks, "cancel", cancel_command);
  set_subcommand_handler(CommandKind::Tasks, "resume", resume_command);
}

}  // namespace varo::cli
