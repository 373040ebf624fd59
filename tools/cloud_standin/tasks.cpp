/*
 * Answers the cloud task endpoints from memory; no recognition or transcription takes place.
 * handle() routes a request by path and method, checks the API key on task and upload paths but
 * not on image downloads, and returns no value for paths it doesn't own. A document goes from
 * "pending" through one multipart upload to "processing"; a recording goes from "uploading"
 * through tus chunks to "processing". The first status poll after that completes the task. Tasks,
 * idempotency keys and the id counter are shared between requests under one mutex, which the
 * handlers lock themselves, so a handler must release it before calling another.
 */
#include "tools/cloud_standin/tasks.h"
#include "tools/cloud_standin/replies.h"

#include <nlohmann/json.hpp>

namespace standin {
using nlohmann::json;

namespace {

json err(const char* code, const std::string& message) {
  return {{"error", {{"code", code}, {"message", message}}}};
}

// Returns the first match exactly as written, with no percent-decoding: "pages" in
// "/v1/convert?task_id=task-1&pages=2-3" gives "2-3". An absent name and a name without "=" both
// give an empty string, so callers can't tell them apart.
std::string tasks_query_value(const std::string& target, const std::string& name) {
  auto q = target.find('?');
  if (q == std::string::npos) return "";
  std::string rest = target.substr(q + 1);
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t amp = rest.find('&', pos);
    std::string kv = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = kv.find('=');
    if (kv.substr(0, eq) == name) return eq == std::string::npos ? "" : kv.substr(eq + 1);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return "";
}

// Pages of a selection such as "1-3,5"; empty when there is none.
std::vector<uint64_t> selection_pages(const std::string& s) {
  std::vector<uint64_t> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t comma = s.find(',', pos);
    std::string part = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    auto dash = part.find('-');
    try {
      // Without a dash, substr(0, npos) takes the whole part, so "5" gives a = b = 5. Ranges are
      // inclusive, and a reversed one such as "3-1" adds nothing. A part stoull can't read, such
      // as "x" or "3-", throws and is skipped while the other parts still count.
      uint64_t a = std::stoull(part.substr(0, dash));
      uint64_t b = dash == std::string::npos ? a : std::stoull(part.substr(dash + 1));
      // The cap covers the whole selection, not one range, so "1-999999999" stops at 10000 entries
      // instead of exhausting memory.
      for (uint64_t p = a; p <= b && out.size() < 10000; ++p) out.push_back(p);
    } catch (const std::exception&) {
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

// Standard Base64 with padding; empty on a malformed text.
std::string base64_decode(const std::string& in) {
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    auto v = abc.find(c);
    if (v == std::string::npos) return "";
    // Each character adds six bits and a byte leaves once eight are waiting. For "QQ==", 16 and 16
    // make 1040 in twelve bits; shifting right by four gives 65, "A", and the four bits left over
    // are dropped at the padding. Old high bits may run off the top of acc, since the mask reads
    // just the low byte.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// One value of a tus Upload-Metadata text ("key b64,key b64"), decoded.
std::string metadata_value(const std::string& meta, const std::string& key) {
  size_t pos = 0;
  while (pos <= meta.size()) {
    size_t comma = meta.find(',', pos);
    std::string pair = meta.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    auto sp = pair.find(' ');
    // The pair is split at its first space, so the key is compared undecoded and only the value
    // goes through Base64. A key without a value gives the same empty string as a missing key.
    if (pair.substr(0, sp) == key) return sp == std::string::npos ? "" : base64_decode(pair.substr(sp + 1));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return "";
}

// At most 19 digits pass, and the largest such number is below 2^64, so callers can hand the text
// to std::stoull without it throwing.
bool digits_only(const std::string& s) {
  return !s.empty() && s.size() < 20 && s.find_first_not_of("0123456789") == std::string::npos;
}

// A 1×1 PNG, the figure every recognised document shows.
const std::string& figure_png() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
      0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // The length is passed explicitly because the image holds zero bytes, at which a C-string
  // constructor would stop.
  static const std::string png(reinterpret_cast<const char*>(bytes), sizeof bytes);
  return png;
}

}  // namespace

// Builds the reply body shared by create() and status(), which both call it with mu_ held because
// it reads a live task. Only a completed document lists files; a completed recording has just its
// markdown.
std::string RecognitionTasks::task_json(const Task& t) const {
  json d = {{"id", t.id},
            {"type", t.audio ? "audio-transcribe" : "pdf-ocr"},
            {"status", t.status},
            {"input", {{"filename", t.file_name}}},
            {"options", {{"stopRound", t.stop_round}}}};
  if (t.status == "processing") d["progress"] = 50;
  if (t.status == "completed" && t.audio) {
    d["result"] = {{"markdown", t.markdown}};
  } else if (t.status == "completed") {
    d["progress"] = 100;
    d["result"] = {{"markdown", t.markdown},
                   {"files",
                    {{{"name", "standin-figure.png"},
                      {"url", base_ + "/files/" + t.id + "/standin-figure.png"},
                      {"type", "image"}}}}};
  }
  if (t.status == "failed") d["error"] = {{"code", "USER_STOPPED"}, {"message", "已在客户端停止"}};
  return json{{"data", d}}.dump();
}

Response RecognitionTasks::create(const Request& r) {
  // With exceptions off, malformed JSON yields a discarded value. That is no object, so the type
  // stays empty and the request is refused before b is indexed.
  json b = json::parse(r.body, nullptr, false);
  const std::string type = b.is_object() ? b.value("type", "") : "";
  if ((type != "pdf-ocr" && type != "audio-transcribe") || !b.contains("input") || !b["input"].is_object())
    return js(err("BAD_REQUEST", "需要 pdf-ocr 或 audio-transcribe 任务"), 400);
  std::string idem = header(r, "idempotency-key");
  std::lock_guard lk(mu_);
  // A repeated key returns the task already made, in its present state, instead of making a second
  // one. A request without a key makes a new task each time.
  if (!idem.empty()) {
    auto it = by_key_.find(idem);
    if (it != by_key_.end() && tasks_.count(it->second))
      return {200, task_json(tasks_[it->second]), {{"Content-Type", "application/json"}}};
  }
  Task t;
  // The counter is raised under the lock, so ids are unique: "task-1", "task-2" and so on.
  t.id = "task-" + std::to_string(++counter_);
  t.key = header(r, "x-api-key");
  t.idem = idem;
  t.file_name = b["input"].value("filename", "document.pdf");
  // A recording starts in "uploading" rather than the default "pending"; upload_chunk() moves it
  // on only from that state.
  if (type == "audio-transcribe") {
    t.audio = true;
    t.status = "uploading";
  }
  tasks_[t.id] = t;
  if (!idem.empty()) by_key_[idem] = t.id;
  return {200, task_json(t), {{"Content-Type", "application/json"}}};
}

Response RecognitionTasks::upload(const Request& r) {
  std::string id = tasks_query_value(r.target, "task_id");
  auto file = multipart_file(r, "file");
  // A missing file part and an empty file are refused alike, before the task is looked up, so the
  // task is left as it was.
  if (!file || file->second.empty()) return js(err("BAD_REQUEST", "缺少文件"), 400);
  std::lock_guard lk(mu_);
  auto it = tasks_.find(id);
  // A task made under another key gets the same 404 as an unknown id, so the reply doesn't reveal
  // that it exists.
  if (it == tasks_.end() || it->second.key != header(r, "x-api-key"))
    return js(err("NOT_FOUND", "没有这个任务"), 404);
  Task& t = it->second;
  if (t.status == "cancelled" || t.status == "failed")
    return js(err("TASK_STATE_CHANGED", "任务已结束"), 409);
  t.mode = tasks_query_value(r.target, "mode");
  t.pages = tasks_query_value(r.target, "pages");
  // The stand-in "recognises" by naming what it was given: one paragraph per
  // page of the selection, and one figure.
  std::string md = "# " + file->first + "\n\n";
  auto pages = selection_pages(t.pages);
  if (pages.empty()) {
    md += "云端识别的全文。\n\n";
    t.page_count = 1;
  } else {
    for (uint64_t p : pages) md += "第 " + std::to_string(p) + " 页的云端识别文字。\n\n";
    // cancel() reports this count as refunded pages. "2-3" counts 2; an upload without a readable
    // selection counts 1.
    t.page_count = pages.size();
  }
  md += "![图](images/standin-figure.png)\n";
  // A file that asks for it gets the service's partial-failure marker.
  if (file->first.find("partial-failure") != std::string::npos)
    md += "\n<!-- mineru:partial-failure:pages-1-1 -->\n> 这一页没能识别\n";
  t.markdown = md;
  t.status = "processing";
  return js({{"data", {{"id", t.id}, {"status", t.status}}}});
}

Response RecognitionTasks::upload_create(const Request& r) {
  const std::string length = header(r, "upload-length");
  const std::string id = metadata_value(header(r, "upload-metadata"), "task_id");
  if (header(r, "tus-resumable") != "1.0.0" || !digits_only(length))
    return js(err("BAD_REQUEST", "需要 tus 1.0.0 与 Upload-Length"), 400);
  std::lock_guard lk(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end() || !it->second.audio || it->second.key != header(r, "x-api-key"))
    return js(err("NOT_FOUND", "没有这个转录任务"), 404);
  // digits_only() has already vetted the text, so this conversion can't throw. Clearing the stored
  // bytes as well lets a repeated upload request start again at offset 0.
  it->second.upload_length = std::stoull(length);
  it->second.received.clear();
  return {201, "", {{"Location", "/v1/upload/" + id}, {"Tus-Resumable", "1.0.0"}}};
}

// Appends one chunk and replies with the new end, which is the offset the next chunk must name.
// With a length of 6, "abc" at 0 moves the end to 3, and "def" at 3 completes the upload.
Response RecognitionTasks::upload_chunk(const std::string& id, const Request& r) {
  std::lock_guard lk(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end() || !it->second.audio) return js(err("NOT_FOUND", "没有这个上传"), 404);
  Task& t = it->second;
  const std::string at = header(r, "upload-offset");
  // Like a tus server: a chunk must start where the stored bytes end.
  if (!digits_only(at) || std::stoull(at) != t.received.size())
    return js(err("OFFSET_MISMATCH", "Upload-Offset 与已收字节数不符"), 409);
  // Checked before appending, so a refused chunk leaves the stored bytes and the offset unchanged.
  if (t.received.size() + r.body.size() > t.upload_length)
    return js(err("TOO_LONG", "超出 Upload-Length"), 400);
  t.received += r.body;
  // The state test matters when a task was cancelled or failed during its upload: the last bytes
  // are still stored, but they don't bring the task back to "processing".
  if (t.received.size() == t.upload_length && t.status == "uploading") {
    // A stand-in transcript: it names what arrived, nothing is recognised.
    t.markdown = "# 转录：" + t.file_name + "\n\n[00:00] （云端转写替身）收到录音「" + t.file_name +
                 "」，共 " + std::to_string(t.received.size()) + " 字节。\n";
    t.status = "processing";
  }
  return {204, "", {{"Upload-Offset", std::to_string(t.received.size())}, {"Tus-Resumable", "1.0.0"}}};
}

// Tells a client where to continue after a break: the number of bytes stored so far. It answers
// HEAD, so even the 404 has no body.
Response RecognitionTasks::upload_offset(const std::string& id, const Request&) {
  std::lock_guard lk(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end() || !it->second.audio) return {404, "", {}};
  return {
      200, "", {{"Upload-Offset", std::to_string(it->second.received.size())}, {"Tus-Resumable", "1.0.0"}}};
}

Response RecognitionTasks::status(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return js(err("NOT_FOUND", "没有这个任务"), 404);
  Task& t = it->second;
  // The first poll after an upload completes the task, and the same reply already carries the
  // result. Tasks in other states are reported unchanged, and their polls aren't counted.
  if (t.status == "processing" && ++t.polls >= 1) t.status = "completed";
  return {200, task_json(t), {{"Content-Type", "application/json"}}};
}

Response RecognitionTasks::cancel(const std::string& id, const Request& r) {
  json b = json::parse(r.body, nullptr, false);
  std::lock_guard lk(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return js(err("NOT_FOUND", "没有这个任务"), 404);
  Task& t = it->second;
  // Tested before the body is examined, so a completed task keeps its state and result whatever
  // the client sends.
  if (t.status == "completed") return js(err("TASK_HAS_OUTPUT", "任务已完成"), 409);
  // The client gave a transcription up (an upload it abandoned).
  if (t.audio && b.is_object() && b.value("status", "") == "failed") {
    t.status = "failed";
    return js({{"data", {{"id", t.id}, {"status", t.status}}}});
  }
  if (b.is_object() && b.contains("stopRound") && b["stopRound"].is_number_unsigned())
    t.stop_round = b["stopRound"].get<uint64_t>();
  // Must be read before the status is overwritten. A document uploaded with pages "2-3" and
  // cancelled before its first poll refunds 2 pages; one cancelled before its upload, or a second
  // time, refunds 0.
  bool charged = t.status == "processing";
  t.status = "cancelled";
  return js({{"data", {{"id", t.id}, {"status", t.status}}},
             {"refunded", {{"pdfPages", charged ? t.page_count : 0}, {"points", 0}}}});
}

Response RecognitionTasks::cancel_by_key(const Request& r) {
  json b = json::parse(r.body, nullptr, false);
  if (!b.is_object() || !b.contains("idempotencyKey") || !b["idempotencyKey"].is_string())
    return js(err("BAD_REQUEST", "缺少 idempotencyKey"), 400);
  std::string key = b["idempotencyKey"];
  std::string id;
  {
    // The lock covers only the key lookup. cancel() locks mu_ again and std::mutex isn't
    // recursive, so the inner block has to end before that call; the id is copied out for the same
    // reason.
    std::lock_guard lk(mu_);
    auto it = by_key_.find(key);
    if (it == by_key_.end()) {
      // Never seen: a tombstone keeps a late submission from running.
      by_key_[key] = "";
      return js({{"lookup", "by_key"}, {"tombstoned", true}});
    }
    id = it->second;
    if (id.empty()) return js({{"lookup", "by_key"}, {"tombstoned", true}});
  }
  // The whole request is passed on, so "status" and "stopRound" in its body work as they do for a
  // cancel by id. The reply is then reparsed to add "lookup", keeping cancel()'s status code.
  Response c = cancel(id, r);
  json j = json::parse(c.body, nullptr, false);
  if (j.is_object()) j["lookup"] = "by_key";
  return js(j, c.status);
}

std::optional<Response> RecognitionTasks::handle(const Request& r) {
  const std::string path = r.target.substr(0, r.target.find('?'));
  if (r.method == "GET" && path.rfind("/files/", 0) == 0) {
    // Signed-address stand-in: the images need no key.
    std::string rest = path.substr(7);
    auto slash = rest.find('/');
    std::lock_guard lk(mu_);
    if (slash == std::string::npos || !tasks_.count(rest.substr(0, slash)) ||
        rest.substr(slash + 1) != "standin-figure.png")
      return js(err("NOT_FOUND", "没有这个文件"), 404);
    return Response{200, figure_png(), {{"Content-Type", "image/png"}}};
  }
  bool ours = path == "/v1/tasks" || path == "/v1/convert" || path.rfind("/v1/tasks/", 0) == 0 ||
              path == "/v1/upload" || path.rfind("/v1/upload/", 0) == 0;
  if (!ours) return std::nullopt;
  // Runs before a handler is chosen, so a bad key gets 401 even when the body or task id is wrong
  // too.
  if (!key_valid_(header(r, "x-api-key"))) return js({{"code", 401}, {"msg", "invalid key"}}, 401);
  if (r.method == "POST" && path == "/v1/tasks") return create(r);
  if (r.method == "POST" && path == "/v1/convert") return upload(r);
  if (r.method == "POST" && path == "/v1/tasks/cancel-by-key") return cancel_by_key(r);
  if (r.method == "POST" && path == "/v1/upload") return upload_create(r);
  if (path.rfind("/v1/upload/", 0) == 0) {
    const std::string up = path.substr(11);
    if (r.method == "PATCH") return upload_chunk(up, r);
    if (r.method == "HEAD") return upload_offset(up, r);
    return std::nullopt;
  }
  // "/v1/tasks/" is ten characters, so "/v1/tasks/task-1" gives "task-1". An empty id or one with
  // a further slash is handed back as not handled.
  std::string id = path.size() > 10 ? path.substr(10) : "";
  if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
  if (r.method == "GET") return status(id);
  if (r.method == "PATCH") return cancel(id, r);
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> multipart_file(const Request& r,
                                                                  const std::string& field) {
  std::string ct = header(r, "content-type");
  auto b = ct.find("boundary=");
  if (ct.rfind("multipart/form-data", 0) != 0 || b == std::string::npos) return std::nullopt;
  std::string boundary = ct.substr(b + 9);
  // A quoted boundary is cut at its closing quote, since the quotes don't appear in the body's
  // delimiter lines.
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  const std::string delim = "--" + boundary;
  size_t pos = r.body.find(delim);
  while (pos != std::string::npos) {
    size_t head = pos + delim.size();
    // Two dashes straight after the delimiter mark the end of the form, so no later part can
    // match.
    if (r.body.compare(head, 2, "--") == 0) break;
    head += 2;  // CRLF
    size_t head_end = r.body.find("\r\n\r\n", head);
    if (head_end == std::string::npos) break;
    std::string headers = r.body.substr(head, head_end - head);
    // The line break before a delimiter belongs to the delimiter, so searching for both together
    // keeps it out of the file's data. Line breaks within the data survive.
    size_t next = r.body.find("\r\n" + delim, head_end + 4);
    if (next == std::string::npos) break;
    if (headers.find("name=\"" + field + "\"") != std::string::npos) {
      std::string name;
      if (auto f = headers.find("filename=\""); f != std::string::npos)
        name = headers.substr(f + 10, headers.find('"', f + 10) - f - 10);
      return std::make_pair(name, r.body.substr(head_end + 4, next - head_end - 4));
    }
    // Skips the line break so that pos is again at the start of a delimiter, as the loop expects.
    pos = next + 2;
  }
  return std::nullopt;
}

}  // namespace standin
