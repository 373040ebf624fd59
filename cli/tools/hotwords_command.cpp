/*
 * Shows, exports, edits and fills the cloud's hotword libraries. tools_hotwords checks the
 * options, requires a login, resolves `--library` to an id and then runs exactly one action. The
 * actions talk to the server through HotwordCloud, which turns failed requests into errors;
 * extract uses its own client for the upload, so that a failed upload costs one file and not the
 * run. JSON results and an export to `-` go to `env.out`, while listings, progress and warnings go
 * to `env.err`, which keeps piped output free of prose.
 */
#include "cli/tools/hotwords_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/convert/metered_confirm.h"
#include "cli/tools/tools_command.h"
#include "core/account/cloud.h"
#include "core/ai/llm.h"
#include "core/aitext/hotwords_extract.h"
#include "core/cloud/http_client.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/export/cli_text.h"
#include "core/fs/safe_files.h"
#include "core/prefs/pref_text.h"
#include "core/tasks/registry.h"
#include "core/text/redact.h"
#include "core/text/utf8.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::seconds;

// delete_words looks words up in pages of this size and gives up after kMaxPages, so it reads at
// most 200 * 50 = 10000 entries per word.
constexpr uint64_t kPage = 200;
constexpr uint64_t kMaxPages = 50;

// Works byte by byte. The unsigned char parameter matters: passing a negative char to tolower is
// undefined, and UTF-8 bytes above 0x7F would be negative where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A non-object, a missing key and a value of another type all give an empty string, so callers
// test for empty only and never touch server data unchecked.
std::string text_of(const json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

// The parser stores non-negative integers as unsigned, so a negative number, a fraction or a
// string counts as 0 here.
uint64_t number_of(const json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_number_unsigned() ? o[key].get<uint64_t>() : 0;
}

// Keeps the key in the JSON output with a null value when the server did not send it, so readers
// find the same fields in each entry.
json copy_or_null(const json& o, const char* key) {
  return o.is_object() && o.contains(key) ? o[key] : json(nullptr);
}

// Encodes each byte outside letters, digits and `-_.~`, so a word cannot break the query string:
// `&` becomes %26, a space %20, and the three UTF-8 bytes of 词 become %E8%AF%8D.
std::string url_encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Pads to `width` characters (not bytes), as the listings line up.
std::string pad(const std::string& s, size_t width) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "词库" has 6 bytes but 2
  // characters, so at width 20 it gets 18 spaces. Longer text is returned uncut.
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n >= width ? s : s + std::string(width - n, ' ');
}

struct Library {
  // What requests carry. The functions that fill this struct refuse an empty id first.
  std::string id;
  std::string name;  // for outputs
};

// Holds the login and one HTTP client for the requests of a run. The typed calls throw on failure;
// `raw` leaves the judgement to the caller.
class HotwordCloud {
 public:
  explicit HotwordCloud(CloudCredentials creds)
      : creds_(std::move(creds)),
        client_(cloud_http_client_builder(creds_.base).timeout(seconds(15)).build()) {}

  // Guarantees an array, so callers can iterate without a check. The entries themselves are
  // unchecked and have to be read through text_of and number_of.
  json libraries() const {
    const json j = send_json("GET", "/v1/hotword-libraries", "", "查询词库列表失败: {}");
    if (!j.is_object() || !j.contains("data") || !j["data"].is_array())
      throw Error("词库列表的返回格式不对，已中止");
    return j["data"];
  }
  // The items and the library's total.
  std::pair<json, uint64_t> words(const std::optional<std::string>& library_id, uint64_t limit,
                                  const std::string& extra = {}) const {
    // `extra` is appended as it is, so the caller has to encode its values. Without a library id
    // the parameter is left out and the server uses its default library.
    std::string q = fmt::format("/v1/hotwords?limit={}", limit);
    if (library_id) q += "&library_id=" + url_encode(*library_id);
    q += extra;
    const json j = send_json("GET", q, "", "查询热词库失败: {}");
    // Unlike `libraries`, a reply without an array counts as an empty list here and not as an
    // error.
    json data = j.is_object() && j.contains("data") && j["data"].is_array() ? j["data"] : json::array();
    return {data, number_of(j, "total")};
  }
  // The body selects what goes: `ids` for single entries, `libraryId` for a whole library. The
  // result is the count the server reports, 0 if it sends none.
  uint64_t batch_delete(const json& body) const {
    return number_of(send_json("POST", "/v1/hotwords/batch-delete", body.dump(), "删除热词失败: {}"),
                     "count");
  }
  // Returns the result unjudged, because creating a library needs the error body to quote the
  // server's reason.
  HttpResult raw(const std::string& method, const std::string& path, const std::string& body) const {
    return client_.send(method, creds_.base + path,
                        {{"Content-Type", "application/json"}, {"x-api-key", creds_.token}}, body);
  }
  const CloudCredentials& creds() const { return creds_; }

 private:
  json send_json(const std::string& method, const std::string& path, const std::string& body,
                 const char* status_text) const {
    HttpResult r = raw(method, path, body);
    // No reply means that the request itself failed, so there is no status to look at.
    if (!r.reply) throw Error(r.failure.text);
    if (r.reply->status < 200 || r.reply->status > 299) {
      // Login problems come first, as they have a message of their own that helps more than a bare
      // status number.
      if (auto e = auth_status_error(r.reply->status, r.reply->body)) throw *e;
      // The text arrives as a parameter, so fmt cannot check it at compile time. It needs one `{}`
      // for the status.
      throw Error(fmt::format(fmt::runtime(status_text), r.reply->status));
    }
    // With `false` a malformed body gives a discarded value instead of an exception. It is no
    // object, so the callers' own shape checks catch it.
    return json::parse(r.reply->body, nullptr, false);
  }
  // Declared before `client_` on purpose: members are initialised in this order, and the client is
  // built from `creds_.base`.
  CloudCredentials creds_;
  CloudHttpClient client_;
};

// Entries without a string name are left out, so the list in an error message may be shorter than
// the number of libraries.
std::string library_names_text(const json& libs) {
  std::string out;
  for (const auto& l : libs) {
    if (!l.is_object() || !l.contains("name") || !l["name"].is_string()) continue;
    out += (out.empty() ? "" : " / ") + l["name"].get<std::string>();
  }
  return out;
}

// The library `--library` names; none without the option (the cloud's default).
std::optional<Library> resolve_library(const HotwordCloud& cloud, const std::optional<std::string>& given,
                                       bool create, std::ostream& err) {
  // No option is different from a blank one: the first means the default library, the second is an
  // error.
  if (!given) return std::nullopt;
  const std::string name = trim_ws(*given);
  if (name.empty()) throw Error("`--library` 的名称不能为空");
  const json libs = cloud.libraries();
  const std::string want = lower(name);
  // All names are tried before any title, ignoring case and outer spaces. If one library is named
  // "work" and another is titled "Work", `--library Work` picks the first and titles are never
  // looked at.
  for (const auto& [key, label] : {std::pair{"name", "名称"}, std::pair{"title", "标题"}}) {
    std::vector<json> hits;
    for (const auto& l : libs)
      if (lower(trim_ws(text_of(l, key))) == want) hits.push_back(l);
    // Two equal matches are refused, since picking one could delete or fill the wrong library.
    if (hits.size() > 1)
      throw Error(fmt::format("有 {} 个词库的{}都叫「{}」，请改用名称区分：{}", hits.size(), label, name,
                              library_names_text(libs)));
    if (hits.size() == 1) {
      const std::string id = text_of(hits[0], "id");
      if (id.empty()) throw Error("服务端返回的词库缺少 id，已中止");
      const std::string shown = text_of(hits[0], "name");
      // Outputs show the server's spelling of the name. A library found by its title that has no
      // name is shown as the user typed it.
      return Library{id, shown.empty() ? name : shown};
    }
  }
  // Only extraction passes `create`. For viewing, exporting or deleting, a mistyped name must fail
  // and not leave a new empty library behind.
  if (!create)
    throw Error(fmt::format("找不到词库「{}」。现有词库：{}\n  提取热词时写 `--library {}` 会自动新建。",
                            name, library_names_text(libs), name));
  HttpResult r = cloud.raw("POST", "/v1/hotword-libraries", json{{"name", name}}.dump());
  if (!r.reply) throw Error(r.failure.text);
  // Parsed before the status check, because a failed request carries its reason in the same body.
  const json j = json::parse(r.reply->body, nullptr, false);
  if (r.reply->status < 200 || r.reply->status > 299) {
    std::string why = "未知原因";
    if (j.is_object() && j.contains("error") && !text_of(j["error"], "message").empty())
      why = text_of(j["error"], "message");
    throw Error(fmt::format("新建词库「{}」失败：{}", name, why));
  }
  const std::string id = j.is_object() && j.contains("data") ? text_of(j["data"], "id") : "";
  // Without an id the library could not be addressed later, and words would end up in the default
  // one.
  if (id.empty()) throw Error(fmt::format("新建词库「{}」后服务端没有返回 id，已中止", name));
  err << fmt::format("已新建词库「{}」\n", name);
  return Library{id, name};
}

// Shown under both the empty and the filled listing; it points to word lists that stay on this
// computer.
const char* kLocalHint =
    "\n不想上云的热词（人名、机构名等）可以只存在这台电脑上：\n  varo prefs new hotwords 项目 --file "
    "热词.txt\n  "
    "然后：varo <音频> --hotwords 名:项目\n";

// The table goes to stderr even on success; only `--json` writes to stdout.
int list_libraries(const HotwordCloud& cloud, bool as_json, const DispatchEnv& env) {
  const json libs = cloud.libraries();
  if (as_json) {
    json out = json::array();
    for (const auto& l : libs)
      out.push_back({{"item_count", number_of(l, "itemCount")},
                     {"name", copy_or_null(l, "name")},
                     {"title", copy_or_null(l, "title")}});
    *env.out << json{{"libraries", out}}.dump() << "\n";
    return 0;
  }
  std::ostream& err = *env.err;
  err << fmt::format("词库（共 {} 个）:\n\n", libs.size());
  for (const auto& l : libs) {
    std::string n = text_of(l, "name"), t = text_of(l, "title");
    err << "  " << pad(n.empty() ? "-" : n, 20) << " " << pad(t.empty() ? "-" : t, 20)
        << fmt::format(" 词数: {}\n", number_of(l, "itemCount"));
  }
  err << "\n选库：varo tools hotwords --library <名称>\n";
  return 0;
}

int view(const HotwordCloud& cloud, const std::optional<Library>& lib, uint64_t limit, bool as_json,
         const DispatchEnv& env) {
  // `items` holds at most `limit` entries, while `total` is the size of the whole library, so the
  // heading can show both.
  auto [items, total] = cloud.words(lib ? std::optional(lib->id) : std::nullopt, limit);
  if (as_json) {
    json out = json::array();
    for (const auto& it : items)
      out.push_back({{"category", copy_or_null(it, "category")},
                     {"frequency", number_of(it, "frequency")},
                     {"term", copy_or_null(it, "term")}});
    *env.out << json{{"items", out}, {"library", lib ? lib->name : "main"}, {"total", total}}.dump() << "\n";
    return 0;
  }
  std::ostream& err = *env.err;
  if (items.empty()) {
    err << "热词库为空。转换文档后会自动提取热词。\n  varo paper.pdf\n  varo tools hotwords paper.md\n"
        << kLocalHint;
    return 0;
  }
  err << fmt::format("热词库（共 {} 个，显示前 {}）:\n\n", total, items.size());
  for (const auto& it : items) {
    std::string term = text_of(it, "term"), cat = text_of(it, "category");
    err << "  " << pad(term.empty() ? "-" : term, 20)
        << fmt::format(" 频率: {:<4} 分类: {}\n", number_of(it, "frequency"), cat.empty() ? "-" : cat);
  }
  err << "\n导出成转写可用的词表：varo tools hotwords --export words.txt\n"
      << "  然后：varo <音频> --hotwords @words.txt\n"
      << kLocalHint;
  return 0;
}

// Writes one word per line for `--hotwords @file`. Only the first `limit` words are fetched, and
// the header names the exported number next to the library's total.
int export_list(const HotwordCloud& cloud, const std::optional<Library>& lib, uint64_t limit,
                const std::string& target, const DispatchEnv& env) {
  auto [items, total] = cloud.words(lib ? std::optional(lib->id) : std::nullopt, limit);
  std::vector<std::string> kept, skipped;
  for (const auto& it : items) {
    const std::string term = text_of(it, "term");
    if (term.empty()) continue;
    (prefs::word_unwritable_as_line(term) ? skipped : kept).push_back(term);
  }
  // Reported on stderr, so an export to `-` keeps only the list on stdout.
  if (!skipped.empty()) {
    std::string joined;
    for (const auto& s : skipped) joined += (joined.empty() ? "" : " / ") + s;
    *env.err << "\x1b[33m⚠\x1b[0m"
             << fmt::format(" {} 个词无法写进词表文件（含换行，或会被读成注释行），已跳过：{}\n",
                            skipped.size(), joined)
             << "  想用它们请直接写命令行形式：varo <音频> --hotwords \"词1,词2\"\n";
  }
  // Two different failures: here the library is empty, while in the next check it has words but
  // none fits on a line.
  if (kept.empty() && skipped.empty())
    throw Error("云端热词库为空，没有可导出的词。先跑 `varo tools hotwords <文档>` 从文档里提取。");
  if (kept.empty()) throw Error("热词库里的词都无法写进词表文件（见上），没有可导出的内容。");
  std::string words;
  for (const auto& k : kept) words += (words.empty() ? "" : "\n") + k;
  // The two heading lines start with `#`, which a word file treats as a comment, so they are not
  // read back as hotwords.
  const std::string text = fmt::format(
      "# 由 varo tools hotwords --export 导出（共 {} 词，库内总计 {}）\n# 用法：varo <音频> --hotwords "
      "@本文件\n{}\n",
      kept.size(), total, words);
  // Compared before the path is expanded, so `-` never becomes a file name.
  if (target == "-") {
    *env.out << text;
    return 0;
  }
  const fs::path path = exporting::expand_tilde(target);
  try {
    write_atomic(path, text);
  } catch (const std::exception& e) {
    // Wrapped to name the target path, which the original message need not contain.
    throw Error(fmt::format("写入 {} 失败：{}", path.string(), e.what()));
  }
  *env.err << fmt::format("已导出 {} 个热词 → {}\n  用法：varo <音频> --hotwords @{}\n", kept.size(),
                          path.string(), path.string());
  return 0;
}

// Works in two passes: first each word is looked up, then the ids are deleted. One unknown word
// stops the command before anything is removed, which is what its messages promise.
int delete_words(const HotwordCloud& cloud, const std::optional<Library>& lib,
                 const std::vector<std::string>& words, bool as_json, const DispatchEnv& env) {
  std::vector<std::string> ids, missing;
  for (const auto& raw : words) {
    const std::string word = trim_ws(raw);
    std::vector<json> found;
    // The search also returns similar words, so pages are read until one comes back short. 450
    // hits take three requests (200, 200, 50); exactly 200 take a second one that returns nothing.
    for (uint64_t page = 0;; ++page) {
      // Stops with an error instead of reporting the word as missing, since an exact match could
      // still follow on a later page.
      if (page == kMaxPages)
        throw Error(fmt::format("「{}」在词库里的相近词超过 {} 条，无法确认是否存在；请换更具体的写法", word,
                                kPage * kMaxPages));
      auto [items, total] = cloud.words(lib ? std::optional(lib->id) : std::nullopt, kPage,
                                        fmt::format("&offset={}&search={}", page * kPage, url_encode(word)));
      found.insert(found.end(), items.begin(), items.end());
      if (items.size() < kPage) break;
    }
    std::vector<std::string> exact, variants;
    for (const auto& it : found) {
      const std::string term = trim_ws(text_of(it, "term"));
      // Only the exact spelling is deleted. All entries with that spelling are collected, should
      // the library hold several.
      if (term == word) {
        const std::string id = text_of(it, "id");
        if (id.empty()) throw Error("服务端返回的词条缺少 id，已中止（未删除任何词）");
        exact.push_back(id);
      } else if (lower(term) == lower(word) &&
                 std::find(variants.begin(), variants.end(), term) == variants.end()) {
        // A word that differs only in case is kept as a hint for the error message and never
        // deleted in its place.
        variants.push_back(term);
      }
    }
    if (exact.empty()) {
      std::string note;
      for (const auto& v : variants) note += (note.empty() ? "" : " / ") + v;
      missing.push_back(note.empty() ? word : fmt::format("{}（库里有大小写不同的：{}）", word, note));
    }
    ids.insert(ids.end(), exact.begin(), exact.end());
  }
  const std::string name = lib ? lib->name : "main";
  if (!missing.empty()) {
    std::string joined;
    for (const auto& m : missing) joined += (joined.empty() ? "" : " / ") + m;
    throw Error(fmt::format("词库「{}」里没有这些词：{}（未删除任何词）", name, joined));
  }
  uint64_t deleted = 0;
  // Sends at most 100 ids per request: 250 ids go out as 100, 100 and 50, and the reported counts
  // are added up.
  for (size_t from = 0; from < ids.size(); from += 100) {
    const size_t n = std::min<size_t>(100, ids.size() - from);
    deleted += cloud.batch_delete(
        json{{"ids", std::vector<std::string>(ids.begin() + from, ids.begin() + from + n)}});
  }
  if (as_json)
    *env.out << json{{"deleted", deleted}, {"library", name}}.dump() << "\n";
  else
    *env.err << fmt::format("已从词库「{}」删除 {} 条\n", name, deleted);
  return 0;
}

int clear_library(const HotwordCloud& cloud, std::optional<Library> lib, uint64_t limit, bool yes,
                  bool as_json, const DispatchEnv& env) {
  // Clearing needs an explicit id in the request, so the default library cannot simply be left out
  // as in the other calls. It is looked up by the exact name "main".
  if (!lib) {
    for (const auto& l : cloud.libraries())
      if (text_of(l, "name") == "main") {
        const std::string id = text_of(l, "id");
        if (id.empty()) throw Error("服务端返回的词库缺少 id，已中止");
        lib = Library{id, "main"};
        break;
      }
    if (!lib) throw Error("找不到默认词库");
  }
  // Only the total is used here; `limit` affects how many entries are fetched, not the number
  // shown in the question.
  const uint64_t count = cloud.words(lib->id, limit).second;
  if (!yes) {
    // Without a terminal nobody can answer, so the command fails instead of waiting or assuming
    // consent.
    if (!env.stdin_terminal) throw Error("非交互环境拒绝自动清空词库；确认要清请加 `-y`");
    *env.err << fmt::format("将清空词库「{}」的全部 {} 个词（不可恢复）。继续？[y/N] ", lib->name, count);
    // The question ends without a newline, so it has to be flushed to be visible before the read.
    env.err->flush();
    std::string answer;
    if (env.in) std::getline(*env.in, answer);
    answer = trim_ws(answer);
    // The default is no: an empty line, the end of input or another word cancels, and cancelling
    // counts as success.
    if (answer != "y" && answer != "Y" && answer != "yes" && answer != "YES") {
      *env.err << "已取消。\n";
      return 0;
    }
  }
  const uint64_t deleted = cloud.batch_delete(json{{"libraryId", lib->id}});
  if (as_json)
    *env.out << json{{"deleted", deleted}, {"library", lib->name}}.dump() << "\n";
  else
    *env.err << fmt::format("已清空词库「{}」（{} 条）\n", lib->name, deleted);
  return 0;
}

// Handles the files one by one. One that cannot be read, may not be sent, gives no words or fails
// to upload is reported on its own line and the loop goes on.
int extract(const HotwordCloud& cloud, const std::optional<Library>& lib, const std::vector<fs::path>& files,
            const DispatchEnv& env) {
  std::ostream& err = *env.err;
  // A library policy that forbids the cloud stops the whole run before the first file is read.
  if (auto policy = engine::active_library_policy())
    if (auto refusal = engine::local_only_refusal(engine::Purpose::HotwordExtraction, *policy))
      throw *refusal;
  err << fmt::format("\n热词分析 {} 个文件\n\n", files.size());
  // Uploads get 30 seconds, twice the time of the other hotword requests.
  const CloudHttpClient sync_client =
      cloud_http_client_builder(cloud.creds().base).timeout(seconds(30)).build();
  auto task = find_task(task_registry_shared(), "tools.hotwords");
  uint64_t extracted = 0, synced = 0, failed = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path& f = files[i];
    // Leaves the line open; each way out of the loop body below has to finish it with a newline.
    err << fmt::format("  [{}/{}] {} ... ", i + 1, files.size(), f.filename().string());
    err.flush();
    std::string text;
    try {
      text = platform::read_file(f);
      // Thrown inside the try block so that it is reported like any other read error.
      if (!is_valid_utf8(text)) throw Error("不是 UTF-8 文本");
    } catch (const std::exception& e) {
      err << "读取失败: " << e.what() << "\n";
      continue;
    }
    if (trim_ws(text).empty()) {
      err << "空文件\n";
      continue;
    }
    // A second check for this one file: a refusal here skips it alone, while the policy above
    // applies to the run.
    if (auto refusal = engine::cloud_allowed_check(engine::Purpose::HotwordExtraction, {f})) {
      err << refusal->alternate() << "\n";
      continue;
    }
    std::optional<std::string> entities;
    try {
      // The lookup happens once before the loop, but a missing task is raised here, where the
      // handler below can report it.
      if (!task) throw Error("内置任务表里没有 tools.hotwords");
      TaskContext ctx;
      ctx.task = task;
      ctx.input = f.string();
      std::error_code ec;
      ctx.input_size = fs::file_size(f, ec);
      TaskOutput out = pipeline_run(pipeline_default_stages(), ctx);
      // The artifact carries the entities as JSON text, which is parsed further down.
      if (const Artifact* a = out.find(Artifact::Kind::Json)) entities = std::any_cast<std::string>(a->value);
    } catch (const Error& e) {
      err << "提取失败: " << redact_text(e.alternate()) << "\n";
      continue;
    }
    if (!entities) {
      err << "内部错误：HotwordsTask 未产出 Json artifact\n";
      continue;
    }
    const std::vector<std::string> items = hotword_sync_items(*entities);
    const json all = json::parse(*entities, nullptr, false);
    // Counts the array as extracted, while `items` may be shorter because unusable entries are
    // dropped. Anything but an array counts as 0.
    const uint64_t count = all.is_array() ? all.size() : 0;
    if (count == 0) {
      err << "0 个实体\n";
      continue;
    }
    extracted += count;
    json body = {{"hotwords", json::array()}};
    // The items are JSON texts; parsing them back embeds them as objects and not as quoted
    // strings.
    for (const auto& it : items) body["hotwords"].push_back(json::parse(it));
    // Left out for the default library. The key here is `library_id`, whereas clearing uses
    // `libraryId`.
    if (lib) body["library_id"] = lib->id;
    HttpResult r = sync_client.send(
        "POST", cloud.creds().base + "/v1/hotwords/sync",
        {{"Content-Type", "application/json"}, {"x-api-key", cloud.creds().token}}, body.dump());
    if (!r.reply) {
      err << fmt::format("{} 个实体（入库请求失败: {}）\n", count, redact_text(r.failure.text));
      // Without a usable answer none of the words count as stored: 12 entities and a status 500
      // add 12 to `failed` and 0 to `synced`.
      failed += count;
      continue;
    }
    if (r.reply->status < 200 || r.reply->status > 299) {
      err << fmt::format("{} 个实体（入库失败 {}）\n", count, r.reply->status);
      failed += count;
      continue;
    }
    const json reply = json::parse(r.reply->body, nullptr, false);
    // The server may take some words and refuse others, so its own numbers are used; a missing one
    // counts as 0.
    const uint64_t ok = number_of(reply, "synced"), bad = number_of(reply, "failed");
    synced += ok;
    failed += bad;
    if (bad)
      err << fmt::format("{} 个实体（入库 {}，失败 {}）\n", count, ok, bad);
    else
      err << fmt::format("{} 个实体（入库 {}）\n", count, ok);
  }
  if (failed)
    err << fmt::format("\n完成！提取 {} 个热词，入库 {} 个，{} 个入库失败\n", extracted, synced, failed);
  else
    err << fmt::format("\n完成！提取 {} 个热词，已存入云端热词库\n", extracted);
  return 0;
}

}  // namespace

// Turns entities of the form [term, category] into upload items: ["A", "x"] gives
// {"term":"A","frequency":1,"category":"x"}. Entries that are no array or lack a usable term are
// skipped, and bad input gives an empty list.
std::vector<std::string> hotword_sync_items(const std::string& entities_json) {
  std::vector<std::string> out;
  const json all = json::parse(entities_json, nullptr, false);
  if (!all.is_array()) return out;
  for (const auto& e : all) {
    if (!e.is_array() || e.empty() || !e[0].is_string()) continue;
    const std::string term = trim_ws(e[0].get<std::string>());
    if (term.empty()) continue;
    // Keeps the keys in the order they are set; the plain json type would sort them by name.
    nlohmann::ordered_json h;
    h["term"] = term;
    h["frequency"] = 1;
    // The category is optional: if it is missing, blank or not a string, the key is left out and
    // the term is still used.
    if (e.size() > 1 && e[1].is_string() && !trim_ws(e[1].get<std::string>()).empty())
      h["category"] = trim_ws(e[1].get<std::string>());
    out.push_back(h.dump());
  }
  return out;
}

// Checks run from cheap to costly: option conflicts and input files are settled before the library
// is resolved, since resolving may already change the cloud.
int tools_hotwords(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  // Either the command's own flag or the global one turns it on; `--yes` below works the same way.
  const bool as_json = a.flag("json") || cli.json;
  const bool yes = a.flag("yes") || cli.yes;
  const std::vector<std::string> inputs = a.all("inputs");
  const auto export_to = a.get("export");
  const std::vector<std::string> deletes = a.all("delete");
  const bool clear = a.flag("clear");
  // Applies to viewing and exporting; delete_words reads pages of its own size.
  uint64_t limit = 200;
  if (auto l = a.get("limit")) try {
      limit = std::stoull(*l);
    } catch (const std::exception&) {
      throw Error("--limit 要写数字：" + *l);
    }

  HotwordCloud cloud(cloud_login_required("需要登录后才能使用热词。\n\n请先运行: varo auth"));
  // Handled before the other combinations are checked, as it needs neither a library nor a limit.
  if (a.flag("libraries")) {
    if (!inputs.empty()) throw Error("`--libraries` 只列出词库，不接受输入文件");
    return list_libraries(cloud, as_json, env);
  }
  for (const auto& d : deletes)
    if (trim_ws(d).empty()) throw Error("`--delete` 的词不能为空");
  if (as_json && (!inputs.empty() || export_to))
    throw Error("`--json` 只用于查看、列出词库、删除、清空；提取和导出不支持");
  if (!inputs.empty() && (!deletes.empty() || clear))
    throw Error(
        "`--delete` / `--clear` 是改词库，不接受输入文件（提取请单独跑 `varo tools hotwords <文件>`）");
  if (!inputs.empty() && export_to)
    throw Error("`--export` 是导出现有热词库，不接受输入文件（提取请单独跑 `varo tools hotwords <文件>`）");
  std::vector<fs::path> files;
  if (!inputs.empty()) {
    files = collect_inputs(inputs, {"md", "txt", "mdx", "markdown", "srt", "ass", "vtt", "ssa", "lrc", "sbv"},
                           *env.err);
    // Returns before resolve_library, so a run that finds no files does not create the named
    // library.
    if (files.empty()) {
      *env.err << "没有找到可分析的文件（支持 .md / .txt / .srt / .ass / .vtt / .ssa / .lrc / .sbv）\n";
      return 1;
    }
  }
  const std::optional<Library> lib = resolve_library(cloud, a.get("library"), !files.empty(), *env.err);
  // Reached with conflicting inputs already refused, so files can only mean extraction. Viewing is
  // what remains when no other action was asked for.
  if (!files.empty()) return extract(cloud, lib, files, env);
  if (export_to) return export_list(cloud, lib, limit, *export_to, env);
  if (!deletes.empty()) return delete_words(cloud, lib, deletes, as_json, env);
  if (clear) return clear_library(cloud, lib, limit, yes, as_json, env);
  return view(cloud, lib, limit, as_json, env);
}

}  // namespace varo::cli
