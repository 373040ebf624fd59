/*
 * Runs knowledge jobs in the cloud: it uploads documents, presents the estimated cost, starts a
 * job under an idempotency key, polls it to its end and reads back the cards. Requests use the
 * sender, base address and token held in CloudContext, and events go to its sinks as JSON lines or
 * plain text. A fresh start and a lookup by key both produce a JSON record with the job id and
 * key, from which the item ids are then taken. Polling and stopping share StopWatchState, whose
 * held flag is cleared before the watch is handed back. Reply fields are read through small
 * helpers that turn missing or mistyped values into null or nullopt, leaving each caller to decide
 * what is fatal.
 */
#include "core/knowledge/job_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "core/ai/llm.h"
#include "core/cloud/cloud_stop.h"
#include "core/cloud/replies.h"
#include "core/error/error.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo::knowledge {

using json = nlohmann::json;

namespace {

// Counted in bytes of the file, not characters. The comparison is strict, so a file of exactly
// 1500000 bytes still goes through.
constexpr uint64_t kUploadLimit = 1500000;

// Malformed text becomes JSON null instead of an exception, and the readers below treat null as an
// object without members. Callers that must report bad JSON as such parse it themselves and test
// is_discarded.
json parse_or_discard(const std::string& s) {
  json j = json::parse(s, nullptr, false);
  return j.is_discarded() ? json() : j;
}

// The result points into j, so j must outlive it. A key that is present with a JSON null value
// gives a non-null pointer, which docs_match_job relies on to tell null from absent.
const json* member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}
std::optional<std::string> text_of(const json& j, const char* key) {
  const json* m = member(j, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}
// Takes both of the library's integer kinds, since parsed positive numbers are stored unsigned
// while values built from an int are signed. Thus 5 gives 5, while -1, 5.0 and "5" give nullopt.
std::optional<uint64_t> unsigned_of(const json& j, const char* key) {
  const json* m = member(j, key);
  if (m && m->is_number_unsigned()) return m->get<uint64_t>();
  if (m && m->is_number_integer() && m->get<int64_t>() >= 0) return static_cast<uint64_t>(m->get<int64_t>());
  return std::nullopt;
}
// Gives nullopt unless error is an object with a string code. An empty optional compares unequal
// to any text, so callers can test the result with == directly.
std::optional<std::string> error_code_of(const json& body) {
  const json* e = member(body, "error");
  return e ? text_of(*e, "code") : std::nullopt;
}

std::string paint(const KbSinks& s, const char* colour, const std::string& text) {
  return s.colors ? fmt::format("\033[{}m{}\033[0m", colour, text) : text;
}

// The extra header is assigned last, so one with the same name would replace the token entry.
std::map<std::string, std::string> headers_of(const CloudContext& c,
                                              const std::optional<ExtraHeader>& extra) {
  std::map<std::string, std::string> h{{"x-api-key", c.token}};
  if (extra) h[extra->name] = extra->value;
  return h;
}

[[noreturn]] void transport_failure(const HttpFailure& f, const std::string& label) {
  throw Error(f.text).wrap(fmt::format("{}：连接云端失败（检查网络 / `varo auth`）", label));
}

// Returns normally when auth_status_error does not recognise the 401, so callers still have to
// handle that status themselves.
void sign_in_check(int status, const std::string& body) {
  if (status != 401) return;
  if (auto e = auth_status_error(status, body)) throw *e;
}

bool legacy_disabled(int status, const std::string& body) {
  return status == 410 && error_code_of(parse_or_discard(body)) == "LEGACY_KB_DISABLED";
}

Error job_error(CloudJobError::Variant v, const std::string& label) {
  return Error::of(CloudJobError{v}).wrap(fmt::format("{}失败", label));
}

bool status_ok(int s) { return s >= 200 && s <= 299; }

// All or nothing: a single element that is not a string voids the whole list. An empty array gives
// an engaged but empty vector, so a caller that needs at least one id must test for both.
std::optional<std::vector<std::string>> item_ids_of(const json& j) {
  const json* m = member(j, "item_ids");
  if (!m || !m->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *m) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Several documents can come back with the same item id. The id is listed once, in first-seen
// order, while the map collects each path: a.md and b.md both answering "x" leave item_ids as [x]
// and item_map[x] as [a.md, b.md].
void record_item(UploadOutcome& o, const std::string& id, const std::string& rel) {
  auto& paths = o.item_map[id];
  if (paths.empty() && std::find(o.item_ids.begin(), o.item_ids.end(), id) == o.item_ids.end())
    o.item_ids.push_back(id);
  paths.push_back(rel);
}

// Meant to run after the file has been sent. If the file no longer hashes to the digest taken
// earlier, that digest cannot be relied on to describe the uploaded bytes, so it is dropped and
// digest_map_build leaves the document out.
void digest_recheck(DocEntry& d, const DigestOf& digest_of) {
  if (!d.digest) return;
  if (digest_of(d.path) != d.digest) d.digest.reset();
}

// Has to run after the upload loop, because digest_recheck may still clear digests until then.
void digest_map_build(UploadOutcome& o, const std::vector<DocEntry>& docs) {
  for (const auto& d : docs)
    if (d.digest) o.digest_map[d.rel] = *d.digest;
}

}  // namespace

std::string CloudJobError::message() const {
  switch (variant) {
    case Variant::JobFailed:
      return "云端任务失败，额度已退回";
    case Variant::FetchUnavailable:
      return "云端暂时取不回这一单，什么都没扣，稍后再试";
    case Variant::FetchExpired:
      return "云端已经没有这一单了（超过保留期），取不回来；这次没有再扣额度";
    case Variant::VersionConflict:
      return "这个专题在别处改过，没有更新，没扣点数";
    case Variant::QuoteChanged:
      return "确认之后素材或点数变了，没有扣点数；再运行一次，重新确认点数";
  }
  return {};
}

// Fixed identifiers beside the readable text of message(). A new variant needs an entry in both
// switches, otherwise it falls through to an empty string.
const char* CloudJobError::code() const {
  switch (variant) {
    case Variant::JobFailed:
      return "job_failed";
    case Variant::FetchUnavailable:
      return "fetch_unavailable";
    case Variant::FetchExpired:
      return "fetch_expired";
    case Variant::VersionConflict:
      return "topic_version_conflict";
    case Variant::QuoteChanged:
      return "topic_quote_changed";
  }
  return "";
}

std::string MatchDocTooLong::message() const {
  return fmt::format("{} 现在超过了上传上限，没法核对；把提交时那份放回原处再取回", rel);
}

std::string SignInRequired::message() const {
  // A space separates the Chinese sentence from a feature name that starts with an ASCII letter or
  // digit; a name starting with a Chinese character gets none. The 0x80 test keeps
  // locale-dependent isalnum results for non-ASCII bytes out.
  const bool ascii_start =
      !feature.empty() && (std::isalnum(static_cast<unsigned char>(feature[0])) && !(feature[0] & 0x80));
  return fmt::format("需要登录后才能使用{}{}。\n\n请先运行: varo auth", ascii_start ? " " : "", feature);
}

std::string cloud_api_url(const std::string& base, const std::string& path) {
  return fmt::format("{}/v1{}", base, path);
}

// Percent-encodes each byte outside the unreserved URL characters, so the text stays one path
// segment or query value: "a/b" becomes "a%2Fb", and a multi-byte UTF-8 character becomes one
// escape per byte. Dots pass unchanged, which is why job_lookup_by_key refuses "." and "..".
std::string url_segment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) && !(c & 0x80))
      out += static_cast<char>(c);
    else if (c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Does nothing outside JSON mode, so callers can emit without checking. Each object takes one line
// and is flushed, letting a reader on a pipe see it while the job is still running.
void event_emit(const KbSinks& sinks, const json& object) {
  if (!sinks.json || !sinks.out) return;
  *sinks.out << object.dump() << "\n" << std::flush;
}

// Throws on transport failure and on a recognised 401. Other statuses, including errors, are
// returned, so the caller must check them; cloud_get_ok does so for callers that accept nothing
// but 2xx.
std::pair<int, std::string> cloud_get(const CloudContext& c, const std::string& url, const std::string& label,
                                      const std::optional<ExtraHeader>& extra) {
  HttpResult r = c.http.send("GET", url, headers_of(c, extra));
  if (!r.reply) transport_failure(r.failure, label);
  sign_in_check(r.reply->status, r.reply->body);
  return {r.reply->status, r.reply->body};
}

std::string cloud_get_ok(const CloudContext& c, const std::string& url, const std::string& label,
                         const std::optional<ExtraHeader>& extra) {
  auto [status, body] = cloud_get(c, url, label, extra);
  if (!status_ok(status)) throw Error(fmt::format("{}失败 HTTP {} {}", label, status, body));
  return body;
}

// Tests the specific refusals before the general ones, so quota, sign-in and disabled-service
// replies keep their own error kinds. The request's context pointer must be set, as it is
// dereferenced straight away.
json cloud_post_json(const CloudRequest& r) {
  const CloudContext& c = *r.context;
  auto headers = headers_of(c, r.extra);
  headers["content-type"] = "application/json";
  HttpResult res = c.http.send("POST", cloud_api_url(c.base, r.path), headers, r.body);
  if (!res.reply) transport_failure(res.failure, r.label);
  const int status = res.reply->status;
  const std::string& body = res.reply->body;
  // A 429 that quota_reply_reader cannot interpret carries on to the generic error handling below.
  if (status == 429)
    if (auto q = quota_reply_reader(status, body)) throw Error::of(*q).wrap(fmt::format("{}失败", r.label));
  sign_in_check(status, body);
  if (legacy_disabled(status, body)) throw Error::of(LegacyKbDisabled{}).wrap(fmt::format("{}失败", r.label));
  if (status_ok(status)) {
    // Parsed directly rather than through parse_or_discard, so that a broken success body is
    // reported instead of passing as null.
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded()) throw Error(fmt::format("{}：响应解析失败", r.label));
    return j;
  }
  json j = parse_or_discard(body);
  // An error with message and code becomes CloudRefused, keeping the code for callers; a message
  // alone becomes plain text; with neither, the raw status and body are shown.
  if (const json* e = member(j, "error")) {
    if (auto msg = text_of(*e, "message")) {
      std::string text = fmt::format("{}失败：{}", r.label, *msg);
      if (auto code = text_of(*e, "code")) throw Error::of(CloudRefused{*code, text});
      throw Error(text);
    }
  }
  throw Error(fmt::format("{}失败 HTTP {} {}", r.label, status, body));
}

// Checks file type and size locally before sending anything. The reply is returned for the caller
// to judge, apart from sign-in, disabled-service and length refusals, which are thrown here.
std::pair<int, std::string> cloud_upload_markdown(const CloudContext& c, const std::string& url,
                                                  const std::string& label, const fs::path& file) {
  // extension() includes the leading dot, so ".MD" becomes "md". A file without an extension
  // yields an empty string and is refused below.
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (ext != "md" && ext != "markdown" && ext != "mdx" && ext != "txt")
    throw Error(fmt::format("仅支持 Markdown 文件（.md / .markdown / .mdx / .txt）：{}", file.string()));
  std::string bytes;
  try {
    bytes = platform::read_file(file);
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap(fmt::format("读取 {} 失败", file.string()));
  }
  if (bytes.size() > kUploadLimit)
    throw Error::of(DocTooLong{})
        .wrap(fmt::format("{}：{} 超过 {} 字节上限（当前 {} 字节）", label, file.string(), kUploadLimit,
                          bytes.size()));
  // The part holds a pointer to bytes, not a copy, so bytes must stay alive and unchanged until
  // the send returns.
  MultipartFile part{"file", file.filename().empty() ? "upload.md" : file.filename().string(),
                     "text/markdown", &bytes};
  HttpResult r = c.http.send_multipart(url, headers_of(c, std::nullopt), part);
  if (!r.reply) transport_failure(r.failure, label);
  const int status = r.reply->status;
  const std::string& body = r.reply->body;
  sign_in_check(status, body);
  if (legacy_disabled(status, body)) throw Error::of(LegacyKbDisabled{}).wrap(fmt::format("{}失败", label));
  if (status == 413 || status == 400) {
    json j = parse_or_discard(body);
    auto code = error_code_of(j);
    // The server's own length refusal is given the same DocTooLong kind as the local size check,
    // so callers such as docs_match_job need to look for one kind. Other 400 and 413 replies go
    // back to the caller.
    if (code == "FILE_TOO_LARGE" || code == "TEXT_TOO_LONG") {
      std::string msg;
      if (const json* e = member(j, "error")) msg = text_of(*e, "message").value_or("");
      throw Error::of(DocTooLong{}).wrap(fmt::format("{}失败：{}", label, msg));
    }
  }
  return {status, body};
}

// Lenient about content once the body parses: missing data gives no names, and entries that are
// not strings are skipped.
Capabilities cloud_capabilities(const CloudContext& c) {
  const std::string body = cloud_get_ok(c, c.base + "/v1/capabilities", "查服务端能力");
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) throw Error("服务端能力解析失败");
  Capabilities out;
  const json* data = member(j, "data");
  const json empty = json::object();
  const json& d = data ? *data : empty;
  if (const json* names = member(d, "capabilities"); names && names->is_array())
    for (const auto& n : *names)
      if (n.is_string()) out.names.push_back(n.get<std::string>());
  const json* limits = member(d, "limits");
  out.limits = limits ? limits->dump() : "null";
  return out;
}

bool names_contain(const std::vector<std::string>& names, std::string_view word) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

std::optional<uint64_t> limits_topic_docs(const std::string& limits_json) {
  return unsigned_of(parse_or_discard(limits_json), "topic_docs");
}

// Uploads one document at a time and throws at the first failure, discarding the outcome gathered
// so far, although the events already emitted remain. The entries are changed in place when a
// digest no longer holds.
UploadOutcome docs_upload(const CloudContext& c, std::vector<DocEntry>& docs, const DigestOf& digest_of) {
  UploadOutcome o;
  const std::string url = c.base + "/v1/items/import-markdown";
  for (auto& d : docs) {
    auto [status, body] = cloud_upload_markdown(c, url, "传素材", d.path);
    if (!status_ok(status)) throw Error(fmt::format("传素材失败 HTTP {} {}", status, body));
    json j = parse_or_discard(body);
    const json* data = member(j, "data");
    const json* item = data ? member(*data, "itemId") : nullptr;
    const json* is_new = data ? member(*data, "isNew") : nullptr;
    if (!item || !item->is_string() || !is_new || !is_new->is_boolean()) throw Error("传素材响应解析失败");
    digest_recheck(d, digest_of);
    event_emit(c.sinks, {{"type", "uploaded"},
                         {"input", d.path.string()},
                         {"item_id", item->get<std::string>()},
                         {"new", is_new->get<bool>()}});
    record_item(o, item->get<std::string>(), d.rel);
  }
  digest_map_build(o, docs);
  return o;
}

// Asks the cloud, document by document, which item of an existing job each local file corresponds
// to. Files without a counterpart are collected in unmatched instead of failing the run.
UploadOutcome docs_match_job(const CloudContext& c, const std::string& path, const std::string& job_id,
                             const std::string& label, std::vector<DocEntry>& docs,
                             const DigestOf& digest_of) {
  UploadOutcome o;
  const std::string url = cloud_api_url(c.base, path) + "/" + url_segment(job_id) + "/match-doc";
  for (auto& d : docs) {
    std::pair<int, std::string> reply;
    try {
      reply = cloud_upload_markdown(c, url, label, d.path);
    } catch (const Error& e) {
      // Replaces the general length error with one that names the document. Other errors are
      // rethrown untouched.
      if (e.find<DocTooLong>()) throw Error::of(MatchDocTooLong{d.rel}).wrap(fmt::format("{}失败", label));
      throw;
    }
    digest_recheck(d, digest_of);
    const auto& [status, body] = reply;
    json j = parse_or_discard(body);
    // A refusal with an error code is specific to this document and is reported with its path.
    // Without a code it falls to the check below and counts as a temporary failure.
    if ((status == 413 || status == 400) && error_code_of(j)) {
      std::string msg;
      if (const json* e = member(j, "error")) msg = text_of(*e, "message").value_or("");
      throw Error(fmt::format("{}：{} 没法核对（{}）", label, d.rel, msg));
    }
    const json* data = member(j, "data");
    // Absent and null differ here: {"data":{"item_id":null}} is a valid answer meaning no match,
    // while {"data":{}} is an unusable reply.
    const json* item = data && data->is_object() ? member(*data, "item_id") : nullptr;
    if (!status_ok(status) || !item || !(item->is_string() || item->is_null()))
      throw job_error(CloudJobError::Variant::FetchUnavailable, label);
    event_emit(c.sinks, {{"type", "matched"}, {"input", d.path.string()}, {"item_id", *item}});
    if (item->is_string())
      record_item(o, item->get<std::string>(), d.rel);
    else
      o.unmatched.push_back(d.rel);
  }
  digest_map_build(o, docs);
  return o;
}

// Returns the raw body along with the job id, because job_resume_by_key reads the item ids from
// the same reply. The fields sit at the top level here, not under data.
std::pair<std::string, std::string> job_lookup_by_key(const CloudContext& c, const std::string& path,
                                                      const std::string& key, const std::string& label,
                                                      const std::optional<ExtraHeader>& extra) {
  // url_segment leaves dots as they are, and "." or ".." as a path segment can be folded away by
  // URL handling, which would address another resource. An empty key would leave no segment at
  // all.
  if (key.empty() || key == "." || key == "..")
    throw Error(fmt::format("{}：幂等键「{}」不能用来找回", label, key));
  const std::string url = cloud_api_url(c.base, path + "/by-key") + "/" + url_segment(key);
  auto [status, body] = cloud_get(c, url, label, extra);
  json j = parse_or_discard(body);
  const json* found = member(j, "found");
  // A 2xx status is not enough: the reply must also identify itself as a by_key lookup and hold a
  // boolean found. Anything else is reported as temporary, so that only an explicit false counts
  // as expired.
  if (!status_ok(status) || text_of(j, "lookup") != "by_key" || !found || !found->is_boolean())
    throw job_error(CloudJobError::Variant::FetchUnavailable, label);
  if (!found->get<bool>()) throw job_error(CloudJobError::Variant::FetchExpired, label);
  auto id = text_of(j, "job_id");
  if (!id) throw Error(fmt::format("{}：服务端没给任务号", label));
  return {*id, body};
}

// Finds a job by its key without starting a new one, and builds a record with the fields the later
// steps read from job_start's record, plus item_ids.
std::string job_resume_by_key(const CloudContext& c, const std::string& path, const std::string& key,
                              const std::string& label) {
  auto [id, body] = job_lookup_by_key(c, path, key, label, ExtraHeader{"X-varo-Capabilities", "job_items"});
  auto ids = item_ids_of(parse_or_discard(body));
  // Without item ids there is no telling which cards to fetch, so a missing or empty list stops
  // here, before any event announces the job.
  if (!ids || ids->empty()) throw job_error(CloudJobError::Variant::FetchUnavailable, label);
  event_emit(c.sinks, {{"type", "key"}, {"idempotency_key", key}});
  event_emit(c.sinks, {{"type", "job"}, {"job_id", id}, {"idempotency_key", key}});
  if (!c.sinks.json && c.sinks.err)
    *c.sinks.err << fmt::format("找到了这一单（任务 {}），取回做好的部分…\n", id);
  return json{{"job_id", id}, {"idempotency_key", key}, {"item_ids", *ids}}.dump();
}

namespace {

// Rounds up to whole thousands, so an amount is not understated: 1 gives 1, 1000 gives 1 and 1001
// gives 2.
std::string thousand_chars(uint64_t chars) { return std::to_string((chars + 999) / 1000); }

// Chooses points when the pre-deduction is given in Mc and the upper bound is either in Mc too or
// absent altogether. If the bound exists in characters alone, this returns false, so the text uses
// characters throughout and does not lose the bound.
bool points_form(const json& d) {
  const json* upper_chars = member(d, "upperBoundChars");
  return unsigned_of(d, "predeductedMc") &&
         (unsigned_of(d, "upperBoundMc") || !upper_chars || upper_chars->is_null());
}

}  // namespace

// Prefers points, then falls back to characters; the upper bound is mentioned when it is known.
// For example, predeductedChars 1500 with upperBoundChars 4200 reads as 2 and 5 thousand.
std::string estimate_cost_text(const std::string& data_json, const std::string& label) {
  json d = parse_or_discard(data_json);
  if (points_form(d)) {
    const uint64_t pre = *unsigned_of(d, "predeductedMc");
    if (auto up = unsigned_of(d, "upperBoundMc"))
      return fmt::format("先预扣约 {} 点，最多约 {} 点，完成后按实际多退少补", points_from_mc(pre),
                         points_from_mc(*up));
    return fmt::format("先预扣约 {} 点，完成后按实际多退少补", points_from_mc(pre));
  }
  auto pre = unsigned_of(d, "predeductedChars");
  // With no readable amount in either unit the run stops, so nobody is asked to confirm an unknown
  // cost.
  if (!pre) throw Error(fmt::format("{}：预估结果格式不对，没有继续（什么都没扣）", label));
  if (auto up = unsigned_of(d, "upperBoundChars"))
    return fmt::format("先预扣约 {} 千字 AI 生成额度，最多约 {} 千字，完成后按实际多退少补",
                       thousand_chars(*pre), thousand_chars(*up));
  return fmt::format("先预扣约 {} 千字 AI 生成额度，完成后按实际多退少补", thousand_chars(*pre));
}

// Returns true when the job may go ahead. The first part of extra is JSON to merge into the
// estimate event, the second a note added to the line shown. estimate_only is tested before yes,
// so with both set the cost is printed and the result is false.
bool estimate_confirm(const CloudContext& c, const std::string& estimate_reply, const std::string& label,
                      const std::string& count_text,
                      const std::optional<std::pair<std::string, std::string>>& extra, bool estimate_only,
                      bool yes, const ConfirmIo& io) {
  json reply = parse_or_discard(estimate_reply);
  const json* d = member(reply, "data");
  // Missing data becomes null, which estimate_cost_text rejects with its format error.
  const json data = d ? *d : json();
  const std::string cost = estimate_cost_text(data.dump(), label);
  const std::string note = extra ? extra->second : "";
  const std::string line = fmt::format("{}（{}）：{}{}", label, count_text, cost, note);
  const KbSinks& s = c.sinks;
  if (estimate_only) {
    json ev = {{"type", "estimate"}, {"data", data}, {"text", extra ? line : cost}};
    if (extra) {
      json more = parse_or_discard(extra->first);
      // Merged after the standard fields, so an extra key with the same name as one of them
      // replaces it.
      if (more.is_object())
        for (auto it = more.begin(); it != more.end(); ++it) ev[it.key()] = it.value();
    }
    event_emit(s, ev);
    if (!s.json && s.out) *s.out << (extra ? line : cost) << "\n";
    return false;
  }
  if (yes) {
    if (!s.json && s.err) *s.err << line << "\n";
    return true;
  }
  const std::string prompt = "\n" + paint(s, "33", "⚠") + " " + line + "\n继续？[Y/n] ";
  if (io.ask(prompt)) return true;
  event_emit(s, {{"type", "result"}, {"cancelled", true}});
  if (!s.json && s.err) *s.err << "没有扣任何额度。\n";
  return false;
}

// Submits the job and returns the reply's data plus the key as a JSON record. The key overwrites
// any idempotency_key already in the body, and new_key is called just when the user gave none.
std::string job_start(const CloudRequest& r, const std::optional<std::string>& user_key,
                      const std::function<std::string()>& new_key) {
  const CloudContext& c = *r.context;
  const std::string key = user_key ? *user_key : new_key();
  json body = parse_or_discard(r.body);
  if (!body.is_object()) body = json::object();
  body["idempotency_key"] = key;
  // Announced before the request goes out: if the run breaks off during the POST, the user already
  // has the key needed to repeat it as the same job.
  event_emit(c.sinks, {{"type", "key"}, {"idempotency_key", key}});
  if (!c.sinks.json && c.sinks.err)
    *c.sinks.err << fmt::format("本次幂等键 {}（中途断了重跑请带 --idempotency-key {}，不会重复扣）\n", key,
                                key);
  // The caller's request is const, so the body with the key goes into a copy.
  CloudRequest sent = r;
  sent.body = body.dump();
  json reply = cloud_post_json(sent);
  const json* data = member(reply, "data");
  auto id = data ? text_of(*data, "job_id") : std::nullopt;
  if (!id) throw Error(fmt::format("{}：服务端没给任务号", r.label));
  event_emit(c.sinks, {{"type", "job"}, {"job_id", *id}, {"idempotency_key", key}});
  if (!c.sinks.json && c.sinks.err)
    *c.sinks.err << fmt::format("已开始{}（任务 {}），可能要几分钟…\n", r.label, *id);
  json record = *data;
  record["idempotency_key"] = key;
  return record.dump();
}

std::string abandon_hint(const std::string& key) {
  return fmt::format(
      "没等收尾就退出了：做好的卡片还在云端、没放进本机。带 --idempotency-key {} --fetch-only "
      "再运行一次就能取回，不另扣（提交后 7 天内）",
      key);
}

// Asks the cloud to cancel, with at most two attempts inside a shared 15 seconds, and reports the
// answer. It neither throws on a refusal nor ends the polling: job_poll carries on to learn how
// the job really finished.
void job_stop(const CloudContext& c, const std::string& job_url, const std::string& label,
              const std::string& key, StopWatchState& stop) {
  std::ostream* err = c.sinks.err;
  if (err) *err << fmt::format("\n正在停{}：请云端停下，做好的照常放进库里……（再按一次立即退出）\n", label);
  platform::Clock& clock = *c.clock;
  const auto start = clock.steady_now();
  const auto limit = std::chrono::seconds(15);
  auto headers = headers_of(c, std::nullopt);
  headers["content-type"] = "application/json";
  std::optional<HttpReply> reply;
  HttpFailure failure;
  bool timed_out = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each attempt gets what is left of the budget as its timeout. If the first fails after 9
    // seconds, the second may take 6000 ms.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(limit - (clock.steady_now() - start));
    if (left <= std::chrono::milliseconds(0)) {
      timed_out = true;
      break;
    }
    HttpResult r = c.http.send("PATCH", job_url, headers, R"({"status":"cancelled"})", left);
    reply = r.reply;
    failure = r.failure;
    // A timeout is final once the whole budget is spent; an earlier one leaves room for the second
    // attempt.
    if (!reply && failure.timed_out && clock.steady_now() - start >= limit) {
      timed_out = true;
      break;
    }
    // Transport failures and 5xx replies are worth another attempt. Any other reply is an answer
    // and ends the loop.
    if (reply && !(reply->status >= 500 && reply->status <= 599)) break;
  }
  std::string line;
  // Tested first because reply can still hold a 5xx from the first attempt when time runs out
  // before the second.
  if (timed_out)
    line = "请云端停下没等到回音，接着等它做完";
  else if (!reply)
    line = fmt::format("没能请云端停下（{}），接着等它做完", failure.text);
  else if (status_ok(reply->status))
    line.clear();
  else if (reply->status == 409)
    line = error_code_of(parse_or_discard(reply->body)) == "ALREADY_COMPLETED"
               ? fmt::format("{}已经做好了，照常计费，接着取回结果", label)
               : fmt::format("没能请云端停下（{}），接着等它做完", reply->body);
  else if (legacy_disabled(reply->status, reply->body))
    line = "云端暂时不接收这类请求，没能请它停下，接着等它做完";
  else
    line = fmt::format("没能请云端停下（HTTP {}），接着等它做完", reply->status);
  if (!line.empty() && err) *err << line << "\n";
  // Cleared before the callback, so later pauses in job_poll no longer send a stop and finish does
  // not hand back again. From here on the hint tells the user how to fetch the results after
  // quitting early.
  if (stop.held) {
    stop.held = false;
    if (stop.hand_back) stop.hand_back(abandon_hint(key));
  }
}

// Polls every 3 seconds until the job ends, fails or takes too long. The exits inside the loop, by
// return or by throw, go through finish first, so a watch still held is handed back; a new exit
// has to do the same.
PollResult job_poll(const CloudContext& c, const std::string& path, const std::string& label,
                    const std::string& key, StopWatchState& stop, bool accept_partial) {
  const std::string url = cloud_api_url(c.base, path);
  platform::Clock& clock = *c.clock;
  // 10800 seconds is 3 hours. The deadline is compared only while the job is pending or running,
  // so a result that arrives late is still accepted.
  const auto deadline = clock.steady_now() + std::chrono::seconds(10800);
  // A stop requested before polling began is sent right away instead of waiting for the first
  // pause.
  if (stop.held && stop.stop_pending) job_stop(c, url, label, key, stop);
  // While the watch is held, a true result from stop.pause means a stop was requested. Once it is
  // handed back the result is ignored and the callback merely waits; without a callback the clock
  // sleeps.
  auto pause = [&] {
    const auto d = std::chrono::milliseconds(3000);
    if (stop.held && stop.pause) {
      if (stop.pause(d)) job_stop(c, url, label, key, stop);
    } else if (stop.pause) {
      stop.pause(d);
    } else {
      clock.sleep_for(d);
    }
  };
  auto finish = [&](PollResult r) {
    if (stop.held) {
      stop.held = false;
      if (stop.hand_back) stop.hand_back(abandon_hint(key));
    }
    return r;
  };
  // Remembers the last reported pair so that unchanged polls emit no event. It starts empty, so
  // the first reply is reported even with an empty status and progress 0.
  std::optional<std::pair<std::string, uint64_t>> last;
  int failures = 0;
  for (;;) {
    std::string body;
    try {
      body = cloud_get_ok(c, url, "查进度");
      failures = 0;
    } catch (const Error& e) {
      // A sign-in error ends polling at once, since repeating the request would not help. Other
      // failures are tolerated five times in a row and the sixth is rethrown; a successful fetch
      // resets the count.
      if (e.code() == std::optional<std::string>("auth") || ++failures > 5) {
        finish({});
        throw;
      }
      pause();
      continue;
    }
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded()) {
      finish({});
      throw Error("进度解析失败");
    }
    const json* dp = member(j, "data");
    const json data = dp ? *dp : json::object();
    const std::string status = text_of(data, "status").value_or("");
    const uint64_t progress = unsigned_of(data, "progress").value_or(0);
    if (!last || last->first != status || last->second != progress) {
      event_emit(c.sinks, {{"type", "progress"}, {"status", status}, {"progress", progress}});
      last = {status, progress};
    }
    if (status == "completed") return finish({PollOutcome::Completed, data.dump()});
    if (status == "failed") {
      // A cancelled job also arrives with status failed, so the cancelled flag is tested before
      // the status is treated as an error.
      const json* result = member(data, "result");
      const json* cancelled = result ? member(*result, "cancelled") : nullptr;
      if (cancelled && cancelled->is_boolean() && cancelled->get<bool>())
        return finish({PollOutcome::Cancelled, data.dump()});
      auto cost = unsigned_of(data, "actualCost");
      // A failed job that still cost something counts as partial when the caller accepts that.
      // With an actualCost of 0, or none, it is an ordinary failure.
      if (accept_partial && cost && *cost > 0) return finish({PollOutcome::Partial, data.dump()});
      std::string msg = "服务端没给原因";
      // The error may be a plain string or an object with a message; if it is neither, the default
      // text stays.
      if (auto t = text_of(data, "error"))
        msg = *t;
      else if (const json* e = member(data, "error"))
        if (auto m = text_of(*e, "message")) msg = *m;
      const bool conflict = result && text_of(*result, "error_code") == "content_version_conflict";
      finish({});
      throw Error::of(CloudJobError{conflict ? CloudJobError::Variant::VersionConflict
                                             : CloudJobError::Variant::JobFailed})
          .wrap(fmt::format("{}失败：{}（额度已退回）", label, msg));
    }
    if (status == "pending" || status == "running") {
      if (clock.steady_now() >= deadline) {
        finish({});
        throw Error(fmt::format(
            "{}等了太久还没结束（任务仍在云端跑）；稍后带同一个幂等键再运行一次即可接着取结果，不会重复扣",
            label));
      }
      pause();
      continue;
    }
    // Reached for a status not handled above, including a missing one, which was read as an empty
    // string. Stopping avoids polling on a state this code cannot interpret.
    finish({});
    throw Error(fmt::format("{}：任务状态「{}」认不得，没有继续", label, status));
  }
}

// The record's own list wins, even when empty. Without one, the uploads can stand in only if the
// key was new; a key given by the user may belong to an earlier job with other documents, so
// guessing is refused.
std::vector<std::string> job_item_ids(const std::string& record, const std::vector<std::string>& uploaded,
                                      bool user_gave_key, const std::string& label) {
  if (auto ids = item_ids_of(parse_or_discard(record))) return *ids;
  if (!user_gave_key) return uploaded;
  throw job_error(CloudJobError::Variant::FetchUnavailable, label);
}

// Uses the title and falls back to the id; entries with neither are left out. A missing or
// mistyped list gives an empty result, not an error.
std::vector<std::string> skipped_item_names(const std::string& record) {
  std::vector<std::string> out;
  json j = parse_or_discard(record);
  const json* result = member(j, "result");
  const json* items = result ? member(*result, "skipped_items") : nullptr;
  if (!items || !items->is_array()) return out;
  for (const auto& e : *items) {
    if (auto t = text_of(e, "title"))
      out.push_back(*t);
    else if (auto id = text_of(e, "id"))
      out.push_back(*id);
  }
  return out;
}

// Pages through the cards, using the number collected so far as the offset. With 250 cards the
// offsets are 0, 100 and 200, and the last page of 50 ends the loop; with exactly 200, a third,
// empty page does.
std::vector<std::string> cards_of_item(const CloudContext& c, const std::string& item_id) {
  std::vector<std::string> out;
  for (;;) {
    const std::string url = cloud_api_url(
        c.base, fmt::format("/cards?item_id={}&limit={}&offset={}", url_segment(item_id), 100, out.size()));
    json j = json::parse(cloud_get_ok(c, url, "取卡片"), nullptr, false);
    if (j.is_discarded()) throw Error("卡片列表解析失败");
    const json* data = member(j, "data");
    size_t page = 0;
    if (data && data->is_array())
      for (const auto& e : *data) {
        out.push_back(e.dump());
        ++page;
      }
    // Must match the limit in the request: a page below it is taken as the last. Data that is not
    // an array leaves page at 0 and ends the loop too.
    if (page < 100) return out;
  }
}

// Prefers the markdown field and falls back to the content of currentVersion. If neither is a
// string the result is empty, while a failed request or unparsable body throws.
std::string card_markdown(const CloudContext& c, const std::string& card_id) {
  const std::string url = cloud_api_url(c.base, "/cards/" + url_segment(card_id) + "/content");
  json j = json::parse(cloud_get_ok(c, url, "取正文"), nullptr, false);
  if (j.is_discarded()) throw Error("正文解析失败");
  const json* data = member(j, "data");
  if (!data) return "";
  if (auto md = text_of(*data, "markdown")) return *md;
  if (const json* v = member(*data, "currentVersion"))
    if (auto content = text_of(*v, "content")) return *content;
  return "";
}

}  // namespace varo::knowledge
