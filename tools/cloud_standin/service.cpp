#include "tools/cloud_standin/service.h"
#include "tools/cloud_standin/replies.h"

#include "tools/cloud_standin/backup_store.h"
#include "tools/cloud_standin/knowledge.h"
#include "tools/cloud_standin/tasks.h"
#include "tools/cloud_standin/whole_jobs.h"

#include <zstd.h>
#include <nlohmann/json.hpp>
#include <vector>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace standin {
using nlohmann::json;

namespace {

// Returns the token behind the exact prefix "Bearer ", so "Bearer abc" gives "abc". A missing
// header or another scheme gives an empty string, which matches neither a key nor a session.
std::string bearer(const Request& r) {
  std::string a = header(r, "authorization");
  return a.rfind("Bearer ", 0) == 0 ? a.substr(7) : "";
}

// Wraps code and message in an `error` object. Refused keys are answered in another shape, with
// `code` and `msg` at the top level, so the two are not interchangeable for a client.
json gateway_error(const char* code, const char* message) {
  return {{"error", {{"code", code}, {"message", message}}}};
}

// Splits at each newline and keeps empty lines: "a\n" gives "a" and "". Even an empty text gives
// one empty line, so callers may take front() of the result.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = s.find('\n', from);
    out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

// Counts characters by skipping UTF-8 continuation bytes, which have the form 10xxxxxx: "云a" has
// four bytes and counts as 2.
size_t utf8_chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The stand-in model's answer for the AI text tools, derived from the
// request alone so that tests can tell what the program did with it:
// - translate: every prose line gets " 〔{target}〕" (the target read from
//   the system prompt); table rows, code and formula lines stay as sent;
// - summarize, under a system prompt that asks for a "摘要": "摘要：" with
//   the first line of the chunk and its length;
// - improve, under a template's system prompt: the correction-table pass
//   gets a table squeezed onto one line (as models sometimes answer); other
//   passes get "【AI 优化】" and the chunk without the instructions after it.
// Any other request is answered with the user's text.
std::string text_tool_answer(const std::string& purpose, const std::string& system, const std::string& user) {
  if (purpose == "translate") {
    const std::string mark = "翻译成";
    size_t at = system.find(mark);
    if (at == std::string::npos) return user;
    // The target runs from the mark to the next full stop: "翻译成English。" gives "English". Without
    // a full stop the rest of the prompt is taken.
    size_t end = system.find("。", at);
    std::string target = system.substr(at + mark.size(),
                                       end == std::string::npos ? std::string::npos : end - at - mark.size());
    std::string out;
    bool fenced = false;
    for (const auto& line : split_lines(user)) {
      if (line.rfind("```", 0) == 0) fenced = !fenced;
      // An opening fence line is kept because `fenced` has just become true. A closing one has
      // just turned it off, and is kept because it contains a backtick.
      bool keep = fenced || line.empty() || line.find_first_of("|`$") != std::string::npos;
      out += line + (keep ? "" : " 〔" + target + "〕") + "\n";
    }
    // Each line was given a newline, the last one included; dropping one restores the line count
    // of the request.
    if (!out.empty()) out.pop_back();
    return out;
  }
  if (purpose == "summarize" && system.find("摘要") != std::string::npos) {
    std::string first;
    for (const auto& line : split_lines(user)) {
      // Skips heading marks and blanks, so "## 标题" gives "标题". A line made up of nothing else is
      // passed over and the next one is tried.
      size_t k = line.find_first_not_of("# ");
      if (k != std::string::npos) {
        first = line.substr(k);
        break;
      }
    }
    return "摘要：" + first + "（原文 " + std::to_string(utf8_chars(user)) + " 字）";
  }
  if (purpose == "improve" && !system.empty()) {
    std::string body;
    for (const auto& line : split_lines(user)) {
      // The instructions follow the chunk, so the first line that starts like one of them ends the
      // body.
      if (line.rfind("请将需要修改的地方", 0) == 0 || line.rfind("请直接输出修订后的完整文章", 0) == 0) break;
      body += (body.empty() ? "" : "\n") + line;
    }
    // The table header is looked for in the whole user text, because the body was cut off at the
    // instructions.
    if (user.find("| 序号 | 改前内容 | 改后内容 | 修改理由 |") != std::string::npos) {
      std::string first = split_lines(body).front();
      return "| 序号 | 改前内容 | 改后内容 | 修改理由 | |---|---|---|---| | 1 | " + first + " | " + first +
             "。 | 句末补句号 |";
    }
    return "【AI 优化】\n" + body;
  }
  return user;
}

// Standard Base64 with padding, as a data URL carries it.
bool base64_valid(const std::string& s) {
  // The length must be a multiple of four, and an empty string does not count as an image.
  if (s.empty() || s.size() % 4 != 0) return false;
  size_t pad = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '=') {
      // Padding may stand only in the last two places: "QQ==" passes, "Q===" fails at its first
      // equals sign. Once padding has begun, any other character is refused below.
      if (i + 2 < s.size()) return false;
      ++pad;
      continue;
    }
    if (pad || !(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) return false;
  }
  return true;
}

// The stand-in vision model's correction of an OCR page: the recognition
// slips it knows are put right, everything else comes back as sent.
std::string proofread_answer(const std::string& page) {
  static const std::vector<std::pair<std::string, std::string>> slips = {
      {"己经", "已经"}, {"识別", "识别"}, {"0CR", "OCR"}, {"末来", "未来"}};
  std::string out = page;
  // After each replacement the search goes on behind the inserted text, so corrected text is not
  // examined again for the same slip.
  for (const auto& [wrong, right] : slips)
    for (size_t at = out.find(wrong); at != std::string::npos; at = out.find(wrong, at + right.size()))
      out.replace(at, wrong.size(), right);
  return out;
}

}  // namespace

// The helpers get key_valid as a callback, so a key deleted here is refused there as well. The
// callbacks hold `this`, which ties the helpers to this very object. base_ is handed to several of
// them and therefore has to be declared, and so initialised, before them.
Service::Service(std::string base)
    : base_(std::move(base)),
      tasks_(
          std::make_unique<RecognitionTasks>(base_, [this](const std::string& k) { return key_valid(k); })),
      knowledge_(std::make_unique<KnowledgeJobs>([this](const std::string& k) { return key_valid(k); })),
      backup_(std::make_unique<BackupStore>(base_, [this](const std::string& k) { return key_valid(k); })),
      whole_(std::make_unique<WholeJobs>(base_)) {}

BackupStore& Service::backup() { return *backup_; }
// Defined here because unique_ptr needs the complete helper types to delete them, and their
// headers are included above.
Service::~Service() = default;

// Keys of this stand-in carry their prefix, so that a restarted stand-in
// still accepts the keys it minted earlier.
bool Service::key_valid(const std::string& key) {
  // Takes mu_, so a caller must not hold it already.
  std::lock_guard lk(mu_);
  // Any text behind the prefix is accepted, as minted keys are not recorded. Deletions are
  // remembered by this object alone, so a new Service accepts a deleted key again.
  return key.rfind("vk-standin-", 0) == 0 && !deleted_keys_.count(key);
}

Response Service::chat(const Request& r) {
  // The key may come in `x-api-key` or as a bearer token; the first wins when both are sent.
  std::string key = header(r, "x-api-key");
  if (key.empty()) key = bearer(r);
  if (!key_valid(key)) return js({{"code", 401}, {"msg", "invalid key"}}, 401);
  if (header(r, "x-varo-purpose").empty()) return js(gateway_error("BAD_PURPOSE", "缺少用途"), 400);
  json req;
  try {
    req = json::parse(r.body);
  } catch (const json::exception&) {
    return js(gateway_error("BAD_REQUEST", "请求体不是 JSON"), 400);
  }
  std::string system, user;
  // Later messages overwrite earlier ones, so with several of one role the last is used.
  for (const auto& m : req.value("messages", json::array())) {
    if (m.value("role", "") == "system") system = m.value("content", "");
    if (m.value("role", "") == "user") user = m.value("content", "");
  }
  // The limit is in bytes, not characters: exactly 2,000,000 bytes still pass.
  if (user.size() > 2'000'000) return js(gateway_error("INPUT_TOO_LARGE", ""), 413);
  // Scripted refusals for local runs and tests: a user text that starts with
  // "standin-refuse:<CODE>" is refused with that gateway code; one that
  // starts with "standin-rate-limit:<n>" is rate limited n times first.
  static const std::map<std::string, int> refusals = {
      {"CLIENT_UPGRADE_REQUIRED", 400}, {"BAD_REQUEST", 400},
      {"INPUT_TOO_LARGE", 413},         {"LLM_FAILED", 502},
      {"LLM_UNAVAILABLE", 503},         {"SHUTTING_DOWN", 503},
      {"BILLING_UNAVAILABLE", 503},     {"AI_GATEWAY_DISABLED", 503},
  };
  if (user.rfind("standin-refuse:", 0) == 0) {
    // 15 is the length of the prefix, and the code ends at a blank or newline:
    // "standin-refuse:LLM_FAILED now" gives LLM_FAILED and status 502. If nothing follows the
    // code, substr stops at the end of the text. An unknown code is not refused and gets an
    // ordinary answer.
    std::string code = user.substr(15, user.find_first_of(" \n", 15) - 15);
    auto it = refusals.find(code);
    if (it != refusals.end()) return js(gateway_error(it->first.c_str(), "stand-in refusal"), it->second);
  }
  if (user.rfind("standin-rate-limit:", 0) == 0) {
    int times = std::atoi(user.c_str() + 19);
    std::lock_guard lk(mu_);
    // The count belongs to the whole user text. With n = 2 the first two requests see 0 and 1 and
    // are limited, the third sees 2 and goes on. It is not reset, so the same text is not limited
    // again later.
    if (rate_limited_[user]++ < times) {
      json e = gateway_error("RATE_LIMITED", "太频繁");
      e["error"]["retry_after_ms"] = 1000;
      return js(e, 429);
    }
  }
  // The stand-in model answers with the user's text, so that pipelines run
  // end to end; JSON answers are an empty object.
  bool want_json =
      req.contains("response_format") && req["response_format"].value("type", "") == "json_object";
  if (user.rfind("standin-refuse-once:", 0) == 0) {
    std::string code = user.substr(20, user.find_first_of(" \n", 20) - 20);
    auto it = refusals.find(code);
    std::lock_guard lk(mu_);
    // insert reports true only for a text not seen before, so a repeat of the same text gets a
    // normal answer. The code is tested first, so texts with an unknown code are not remembered.
    if (it != refusals.end() && refused_once_.insert(user).second)
      return js(gateway_error(it->first.c_str(), "stand-in refusal"), it->second);
  }
  // The gateway settles a request it already answered inside the same job
  // as a replay, charging nothing a second time.
  const std::string call_key = header(r, "x-varo-job") + '\0' + r.body;
  {
    std::lock_guard lk(mu_);
    auto seen = answered_.find(call_key);
    // Calls without a job are not looked up and are not stored further down, so each of them is
    // charged. A replay repeats the stored content and usage; the `xvaro` part is replaced to show
    // a charge of zero.
    if (!header(r, "x-varo-job").empty() && seen != answered_.end()) {
      ++replays_;
      json again = json::parse(seen->second);
      again["xvaro"] = {{"charged_mc", 0}, {"replay", true}};
      return js(again);
    }
  }
  std::string content = want_json ? "{}" : text_tool_answer(header(r, "x-varo-purpose"), system, user);
  // Token counts are estimates of one per four bytes, plus one so that they are not zero: 10 bytes
  // give 3.
  uint64_t prompt = (system.size() + user.size()) / 4 + 1;
  uint64_t completion = content.size() / 4 + 1;
  json reply = {
      {"id", "chat-standin"},
      {"model", req.value("model", "qwen3.5")},
      {"choices",
       {{{"index", 0},
         {"message", {{"role", "assistant"}, {"content", content}}},
         {"finish_reason", "stop"}}}},
      {"usage",
       {{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion}}},
      {"xvaro", {{"charged_mc", completion}, {"replay", false}}}};
  // The lock was released while the answer was built and is taken again to book it. The charge is
  // the completion count, so "{}" costs 1. The reply is stored under the job here, after the
  // refusals, so a refused call does not turn into a replay.
  std::lock_guard lk(mu_);
  charged_mc_ += completion;
  ++charged_calls_;
  if (!header(r, "x-varo-job").empty()) answered_[call_key] = reply.dump();
  return js(reply);
}

// The plain chat endpoint the OCR proofreading uses: one user message whose
// content is a page image (a data URL) and the page text after the prompt.
Response Service::proofread(const Request& r) {
  // With exceptions turned off, unreadable JSON becomes a discarded value. That is not an object,
  // so the next check covers it too.
  json req = json::parse(r.body, nullptr, false);
  if (!req.is_object() || !req.contains("messages") || !req["messages"].is_array() || req["messages"].empty())
    return js(gateway_error("BAD_REQUEST", "缺少 messages"), 400);
  const json& content = req["messages"][0].value("content", json());
  if (!content.is_array() || content.size() != 2)
    return js(gateway_error("BAD_REQUEST", "内容要一张图和一段字"), 400);
  const std::string url = content[0].value("image_url", json::object()).value("url", "");
  const std::string text = content[1].value("text", "");
  // Despite its name this is where ";base64," begins; the eight characters are skipped to reach
  // the data.
  const size_t comma = url.find(";base64,");
  bool media_ok = false;
  // All that stands before the marker must equal one of these types, so extra parameters in the
  // data URL lead to a refusal.
  for (const char* m : {"data:image/png", "data:image/jpeg", "data:image/webp"})
    media_ok = media_ok || (comma != std::string::npos && url.substr(0, comma) == m);
  // The media check has to stay before the Base64 check: it fails when the marker is missing, and
  // so keeps substr from being given a position computed from npos.
  if (content[0].value("type", "") != "image_url" || !media_ok || !base64_valid(url.substr(comma + 8)))
    return js(gateway_error("BAD_REQUEST", "图片不是 data URL"), 400);
  const std::string mark = "\n\n---\n\n";
  // The first rule ends the prompt; further rules behind it belong to the page and are returned
  // with it.
  const size_t at = text.find(mark);
  if (content[1].value("type", "") != "text" || at == std::string::npos)
    return js(gateway_error("BAD_REQUEST", "缺少页面文字"), 400);
  {
    std::lock_guard lk(mu_);
    // Counted after all checks, so refused requests do not show up in proofread_pages.
    ++proofread_pages_;
  }
  return js(
      {{"id", "chat-standin"},
       {"choices",
        {{{"index", 0},
          {"message", {{"role", "assistant"}, {"content", proofread_answer(text.substr(at + mark.size()))}}},
          {"finish_reason", "stop"}}}}});
}

// Locks mu_ itself, as the other counters' getters do, so it is to be called without the lock, as
// the quota route does.
uint64_t Service::charged_mc() {
  std::lock_guard lk(mu_);
  return charged_mc_;
}

uint64_t Service::charged_calls() {
  std::lock_guard lk(mu_);
  return charged_calls_;
}

// Counts the answers repeated within a job at no charge; charged_calls does not include them.
uint64_t Service::replays() {
  std::lock_guard lk(mu_);
  return replays_;
}

uint64_t Service::proofread_pages() {
  std::lock_guard lk(mu_);
  return proofread_pages_;
}

void Service::set_consent_refused(bool refused) {
  std::lock_guard lk(mu_);
  consent_refused_ = refused;
}

void Service::set_releases_dir(std::string dir) {
  std::lock_guard lk(mu_);
  releases_dir_ = std::move(dir);
}

// One file of the releases folder: a plain name, nothing outside it.
Response Service::release_file(const std::string& name) {
  std::string dir;
  {
    // The folder name is copied under the lock and the file is read after its release, so a large
    // file does not hold up other requests.
    std::lock_guard lk(mu_);
    dir = releases_dir_;
  }
  // The leading dot rules out ".." and hidden files, the separators rule out paths. Such a name
  // gets the same 404 as a missing file or an unset folder.
  const bool plain = !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
                     name.find('\\') == std::string::npos;
  if (dir.empty() || !plain) return js({{"error", "not found"}}, 404);
  std::ifstream in(dir + "/" + name, std::ios::binary);
  if (!in) return js({{"error", "not found"}}, 404);
  std::ostringstream body;
  body << in.rdbuf();
  const bool manifest = name == "version.json";
  return {200, body.str(), {{"Content-Type", manifest ? "application/json" : "application/octet-stream"}}};
}

// The preference assistant: a price for the estimate step, else a short
// draft that names the request (member by kind as the service sends it).
Response Service::assist(const Request& r, const std::string& kind) {
  if (!key_valid(header(r, "x-api-key"))) return js({{"code", 401}, {"msg", "invalid key"}}, 401);
  json b = json::parse(r.body, nullptr, false);
  if (!b.is_object() || !b.contains("input") || !b["input"].is_string())
    return js({{"error", {{"code", "BAD_REQUEST"}, {"message", "input missing"}}}}, 400);
  std::string input = b["input"];
  if (b.value("estimate", false)) {
    // Only an estimate needs this header; a request for a draft goes through without it.
    if (header(r, "x-varo-capabilities") != "quote_real_estimate")
      return js({{"error", {{"code", "BAD_REQUEST"}, {"message", "estimate needs its capability"}}}}, 400);
    // The price follows the input's bytes: "abc" gives 200 + 3 × 4 = 212, so `expected` is 212,
    // `prededuct` 424, `expectedMc` 2120 and `predeductedMc` 4240.
    uint64_t chars = 200 + input.size() * 4;
    return js({{"data",
                {{"estimate",
                  {{"prededuct", chars * 2},
                   {"expected", chars},
                   {"predeductedMc", chars * 20},
                   {"expectedMc", chars * 10}}}}}});
  }
  // The recipe assistant writes a one-step recipe; the sentence "无名" gets
  // an answer without a name.
  if (kind == "me/tools/recipe") {
    // The newline in front and the blank lines at the end are meant to be there: the recipe test
    // checks that the program trims them.
    json data = {
        {"content", "\nname: ai-recipe\ndescription: \"" + input +
                        "\"\nsteps:\n  - id: get\n    run: acquire\n    with: [\"{{ input }}\"]\n\n"}};
    if (input != "无名") data["name"] = "ai-recipe";
    return js({{"data", data}});
  }
  const std::map<std::string, std::string> member = {
      {"translate", "styleNote"}, {"improve", "prompt"}, {"summarize", "prompt"}, {"md2pdf", "preamble"}};
  auto m = member.find(kind);
  if (m == member.end())
    return js({{"error", {{"code", "NOT_FOUND"}, {"message", "no assistant for " + kind}}}}, 404);
  // Kinds not in the map have already been answered with 404, so the last branch is left to
  // `translate`. Only the `improve` and `summarize` drafts contain the {{text}} slot.
  std::string draft = kind == "improve" || kind == "summarize" ? "按这个要求处理：" + input + "\n\n{{text}}"
                      : kind == "md2pdf"                       ? "// " + input + "\n#set text(size: 11pt)"
                                                               : "译文风格：" + input;
  return js({{"data", {{"name", "按描述生成"}, {m->second, draft}}}});
}

// The configurations an account saved on the web: a few profiles with their
// contents, and the user's own templates per kind.
Response Service::saved_configs(const Request& r, const std::string& path) {
  if (!key_valid(header(r, "x-api-key"))) return js({{"code", 401}, {"msg", "invalid key"}}, 401);
  static const json profiles = json::array({
      {{"id", "p1"}, {"tool", "md2pdf"}, {"slot", "style"}, {"name", "论文排版"}, {"key", "paper"}},
      {{"id", "p2"}, {"tool", "translate"}, {"slot", "prompt"}, {"name", "学术腔"}},
      {{"id", "p3"}, {"tool", "md2pdf"}, {"slot", "prompt"}, {"name", "放错槽"}},
      {{"id", "p4"}, {"tool", "improve"}, {"slot", "prompt"}, {"name", "网页改写"}},
      {{"id", "p5"}, {"tool", "hotwords"}, {"slot", "prompt"}, {"key", "meeting"}},
      {{"id", "p6"}, {"tool", "md2html"}, {"slot", "style"}, {"name", "取不到"}},
      {{"id", "p7"}, {"tool", "md2wechat"}, {"slot", "style"}, {"name", "公众号蓝"}, {"key", "wxblue"}},
      {{"id", "p8"}, {"tool", "md2html"}, {"slot", "style"}, {"name", "书卷"}, {"key", "scroll"}},
  });
  // p3 and p6 are listed above but have no entry here, so looking them up ends in a 404. Adding
  // contents for them would take that case away from the tests.
  static const std::map<std::string, std::string> contents = {
      {"p1", "#set text(size: 10.5pt)\n"}, {"p2", "学术文体，术语统一\n"},
      {"p4", "网页改写：{{text}}\n"},      {"p5", "张三\n李四\n"},
      {"p7", "{\"theme\": \"hailan\"}"},   {"p8", "h1 { color: #336699; }\n"}};
  if (r.method == "GET" && path == "/v1/me/profiles") return js({{"data", {{"profiles", profiles}}}});
  // A saved recipe by id: "r1" is the account's own, "empty" holds nothing.
  if (r.method == "GET" && path == "/v1/me/profiles/resolve") {
    // The query is searched as raw text, without decoding, so its parameters may come in any
    // order.
    const std::string target = r.target;
    const bool recipe =
        target.find("tool=recipe") != std::string::npos && target.find("slot=yaml") != std::string::npos;
    if (recipe && target.find("id=r1") != std::string::npos)
      return js(
          {{"data",
            {{"content",
              "name: cloud-page\nsteps:\n  - id: a\n    run: acquire\n    with: [\"{{ input }}\"]\n"}}}});
    // A blank content with status 200 lets a client tell a recipe that is saved but empty from one
    // that does not exist.
    if (recipe && target.find("id=empty") != std::string::npos) return js({{"data", {{"content", " "}}}});
    return js({{"error", {{"code", "NOT_FOUND"}, {"message", "no such recipe"}}}}, 404);
  }
  if (r.method == "POST" && path == "/v1/me/profiles/resolve") {
    json b = json::parse(r.body, nullptr, false);
    if (!b.is_object() || !b.contains("id") || !b["id"].is_string())
      return js(gateway_error("BAD_REQUEST", "缺 id"), 400);
    const std::string id = b["id"], tool = b.value("tool", ""), slot = b.value("slot", "");
    // Stored contents come first, whatever tool and slot the request names; those two matter only
    // for the text made up below.
    if (auto c = contents.find(id); c != contents.end()) return js({{"data", {{"content", c->second}}}});
    // The sample account's other profiles have no content to fetch; any other
    // id resolves to a text made from the request, except ids starting with
    // "gone", which were never saved.
    const bool listed =
        std::any_of(profiles.begin(), profiles.end(), [&](const json& p) { return p.value("id", "") == id; });
    if (listed || id.rfind("gone", 0) == 0)
      return js({{"error", {{"code", "NOT_FOUND"}, {"message", "no such preset"}}}}, 404);
    // For id "x9", tool "translate" and slot "prompt" this gives "存档 x9（translate prompt）". For
    // `improve` the {{text}} slot is added.
    std::string content = "存档 " + id + "（" + tool + " " + slot + "）";
    if (tool == "improve") content += "：{{text}}";
    return js({{"data", {{"content", content}}}});
  }
  // The four entries differ in what a client has to sort out: one has a description but no key,
  // one has a key, one has the scope `system` and one lacks the {{text}} slot.
  if (r.method == "GET" && path == "/v1/improve/templates")
    return js(
        {{"data",
          {{"templates",
            json::array({{{"scope", "user"}, {"description", "会议纪要整理"}, {"content", "整理：{{text}}"}},
                         {{"scope", "user"}, {"key", "my-rewrite"}, {"content", "改写：{{text}}"}},
                         {{"scope", "system"}, {"key", "sys"}, {"content", "系统：{{text}}"}},
                         {{"scope", "user"}, {"key", "no-slot"}, {"content", "没有占位符"}}})}}}});
  // The account's saved recipes: one of its own, one named like a recipe
  // built into the program (hidden behind it) and one that does not parse.
  if (r.method == "GET" && path == "/v1/me/tools/recipe/templates")
    return js(
        {{"data",
          {{"templates",
            json::array({{{"id", "r1"},
                          {"content",
                           "name: cloud-notes\ndescription: 云端存的编排\nsteps:\n"
                           "  - id: a\n    run: acquire\n    with: [\"{{ input }}\"]\n"}},
                         {{"id", "r2"}, {"content", "name: pdf2book\nsteps:\n  - id: a\n    run: acquire\n"}},
                         {{"id", "r3"}, {"content", "name: broken\nsteps: ["}},
                         {{"id", "r4"}, {"content", "  "}}})}}}});
  // Neither entry has a key or a description, and the second has a number as its id, so a client
  // cannot count on a name or on a string there.
  if (r.method == "GET" && path == "/v1/summarize/templates")
    return js(
        {{"data",
          {{"templates", json::array({{{"scope", "user"}, {"content", "摘要：{{text}}"}},
                                      {{"scope", "user"}, {"id", 7}, {"content", "再摘：{{text}}"}}})}}}});
  return js({{"error", {{"code", "NOT_FOUND"}, {"message", "no such endpoint"}}}}, 404);
}

// The price of text work: one unit of the AI generation allowance per
// character sent, and one milli-credit per character.
Response Service::estimate(const Request& r) {
  if (!key_valid(header(r, "x-api-key"))) return js({{"code", 401}, {"msg", "invalid key"}}, 401);
  json b = json::parse(r.body, nullptr, false);
  // The object check must come first, because value() throws on anything that is not an object.
  if (!b.is_object() || !b.contains("text_chars") || !b["text_chars"].is_array() ||
      !b.value("task_id", "").starts_with("tools."))
    return js(gateway_error("BAD_REQUEST", "估价请求不对"), 400);
  json items = json::array();
  for (const auto& c : b["text_chars"]) {
    // One negative, fractional or non-numeric entry refuses the whole request. Otherwise the
    // counts come back in order: [120, 30] gives [120, 30] in both lists.
    if (!c.is_number_unsigned()) return js(gateway_error("BAD_REQUEST", "字数不对"), 400);
    items.push_back(c.get<uint64_t>());
  }
  return js({{"data", {{"items", items}, {"itemsMc", items}}}});
}

// The internal transcription service's segment endpoint: a zstd body of
// 16 kHz mono 16-bit PCM. The answer names the segment's length so that
// tests can tell the body arrived whole: one sentence per started second,
// at most three, "第{n}秒（{bytes} 字节）".
Response Service::transcribe_segment(const Request& r) {
  if (header(r, "x-internal-token") != "it-standin")
    return js({{"error", {{"code", "UNAUTHORIZED"}, {"message", "bad internal token"}}}}, 401);
  if (header(r, "content-encoding") != "zstd")
    return js({{"error", {{"code", "ASR_INPUT_REJECTED"}, {"message", "需要 zstd 压缩的正文"}}}}, 400);
  // The size is read from the frame header before anything is allocated. A frame that does not
  // state its size is refused, and so is one that claims more than 64 MiB.
  const unsigned long long size = ZSTD_getFrameContentSize(r.body.data(), r.body.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > (64u << 20))
    return js({{"error", {{"code", "ASR_INPUT_REJECTED"}, {"message", "压缩数据读不出"}}}}, 400);
  std::string pcm(size, '\0');
  const size_t got = ZSTD_decompress(pcm.data(), pcm.size(), r.body.data(), r.body.size());
  // Three sizes must agree: the one in the frame header, the bytes really unpacked and the
  // sender's `x-original-size`.
  if (ZSTD_isError(got) || got != size || header(r, "x-original-size") != std::to_string(size))
    return js({{"error", {{"code", "ASR_INPUT_REJECTED"}, {"message", "原始大小对不上"}}}}, 400);
  // Empty audio can be a valid frame with a matching size, so it needs this check of its own, with
  // its own code and status.
  if (size == 0) return js({{"error", {{"code", "PAYLOAD_TOO_LARGE"}, {"message", "空的音频"}}}}, 413);
  // The file name arrives percent-encoded.
  std::string name, raw = header(r, "x-filename");
  for (size_t i = 0; i < raw.size(); ++i) {
    // Two characters must follow the percent sign, else it is copied as it stands. A plus sign
    // stays a plus here, unlike in url_decode.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      name += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      name += raw[i];
    }
  }
  // 16000 samples of two bytes make 32000 bytes per second: 64000 bytes are 2000 ms, 16000 bytes
  // are 500 ms.
  const uint64_t ms = size * 1000 / 32000;
  json sents = json::array();
  // 2000 ms give two sentences, as the third would start at 2000; 500 ms give one that ends at
  // 500. Fewer than 32 bytes round down to 0 ms, and max() still grants them one sentence of 1 ms.
  for (uint64_t s = 0; s * 1000 < std::max<uint64_t>(ms, 1) && s < 3; ++s)
    sents.push_back({{"text", "第" + std::to_string(s + 1) + "秒（" + std::to_string(size) + " 字节）"},
                     {"start_ms", s * 1000},
                     {"end_ms", std::min<uint64_t>((s + 1) * 1000, std::max<uint64_t>(ms, 1))}});
  {
    std::lock_guard lk(mu_);
    ++segments_transcribed_;
  }
  return js({{"data", {{"filename", name}, {"segments", sents}}}});
}

WholeJobs& Service::whole() { return *whole_; }

unsigned long Service::segments_transcribed() {
  std::lock_guard lk(mu_);
  return segments_transcribed_;
}

Response Service::handle(const Request& r) {
  // Routes are compared without the query; when there is none, find returns npos and substr keeps
  // the whole target.
  const std::string path = r.target.substr(0, r.target.find('?'));
  if (r.method == "GET" && path == "/health/ready") return js({{"ok", true}});
  // A helper returns an empty result for a route that is not its own, and the search goes on. This
  // one is asked before nearly all routes below, so a path it claims does not reach them.
  if (auto answer = backup_->handle(r)) return *answer;
  if (r.method == "GET" && path.rfind("/varo/", 0) == 0) return release_file(path.substr(6));
  if (r.method == "POST" && path == "/auth/device/code") {
    std::lock_guard lk(mu_);
    // One counter numbers device codes, sessions, keys, hotword libraries and hotwords, so a
    // number is not used twice, even across kinds.
    std::string n = std::to_string(++counter_);
    return js({{"device_code", "dc-standin-" + n},
               {"user_code", "VARO-" + n},
               {"verification_uri", base_ + "/device"},
               {"verification_uri_complete", base_ + "/device?code=VARO-" + n},
               {"expires_in", 600},
               {"interval", 1}});
  }
  if (r.method == "POST" && path == "/auth/device/token") {
    json b = json::parse(r.body, nullptr, false);
    // Only the prefix is compared, so the code need not have been handed out by this process.
    if (!b.is_object() || b.value("device_code", "").rfind("dc-standin-", 0) != 0)
      return js({{"error", "invalid_grant"}}, 400);
    // Every device code is approved at once: there is nobody to ask here.
    std::lock_guard lk(mu_);
    std::string token = "sess-standin-" + std::to_string(++counter_);
    sessions_.insert(token);
    return js({{"access_token", token}, {"token_type", "Bearer"}, {"expires_in", 3600}});
  }
  if (r.method == "POST" && path == "/auth/api-key/create") {
    std::lock_guard lk(mu_);
    // Minting a key takes a session token, not a key. The new key is not stored, because key_valid
    // goes by its prefix.
    if (!sessions_.count(bearer(r))) return js({{"code", 401}, {"msg", "invalid session"}}, 401);
    std::string n = std::to_string(++counter_);
    return js({{"key", "vk-standin-" + n}, {"id", "key-" + n}});
  }
  if (r.method == "POST" && path == "/auth/api-key/delete") {
    std::lock_guard lk(mu_);
    // The key to delete is the one the request carries in its header; a key that is unknown is
    // noted all the same and gets the same empty answer.
    deleted_keys_.insert(header(r, "x-api-key"));
    return js(json::object());
  }
  if (r.method == "POST" && path == "/auth/revoke-session") {
    std::lock_guard lk(mu_);
    // Ends the session alone: keys made with it stay valid until they are deleted.
    sessions_.erase(bearer(r));
    return js(json::object());
  }
  if (r.method == "GET" && path == "/v1/me") {
    if (!key_valid(header(r, "x-api-key"))) return js({{"code", 401}, {"msg", "invalid key"}}, 401);
    return js({{"data", {{"name", "本机用户"}, {"email", "local@standin.invalid"}}}});
  }
  if (r.method == "GET" && path == "/v1/quota") {
    if (!key_valid(header(r, "x-api-key"))) return js({{"code", 401}, {"msg", "invalid key"}}, 401);
    json rates = {{"tokensPerPoint", 1000}, {"pagesPerPoint", 10}, {"minutesPerPoint", 5}};
    // Read once, so that the used and the available amount in the reply agree. From 1,000,000 on
    // the available amount is 0, since the unsigned subtraction would wrap around.
    const uint64_t used = charged_mc();
    return js({{"usage", {{"pdfPages", 0}, {"audioMinutes", 0}, {"generateChars", 0}}},
               {"points",
                {{"mcPerPoint", 1000},
                 {"availableMc", used < 1'000'000 ? 1'000'000 - used : 0},
                 {"monthlyMc", 1'000'000},
                 {"usedMc", used},
                 {"topupMc", 0},
                 {"topupUsable", false},
                 {"rates", rates}}}});
  }
  if (r.method == "POST" && path == "/v1/ai/chat/completions") return chat(r);
  if (r.method == "POST" && path == "/v1/chat/completions") return proofread(r);
  if (auto k = knowledge_->handle(r, path)) return *k;
  // The prefix covers both `/v1/hotwords` and `/v1/hotword-libraries`, so hotwords gets the path
  // to tell them apart.
  if (path.rfind("/v1/hotword", 0) == 0) return hotwords(r, path);
  if (path == "/v1/consent" || path.rfind("/v1/consent/", 0) == 0) return consent(r, path);
  if (r.method == "POST" && path == "/v1/internal/transcribe-segment") return transcribe_segment(r);
  if (auto w = whole_->handle(r, path)) return *w;
  // Has to come before the recognition tasks are asked at the end, or they would see this path
  // first.
  if (r.method == "POST" && path == "/v1/tasks/estimate") return estimate(r);
  // 14 is the length of "/v1/" plus "/templates", so at least one character must stand between the
  // two.
  if (path.rfind("/v1/me/profiles", 0) == 0 || (path.size() > 14 && path.ends_with("/templates")))
    return saved_configs(r, path);
  // The kind is what stands between "/v1/" and "/ai-assist": "/v1/translate/ai-assist" has 23
  // characters, and substr(4, 9) gives "translate". A kind may contain slashes, as
  // "me/tools/recipe" does.
  if (r.method == "POST" && path.rfind("/v1/", 0) == 0 && path.size() > 14 &&
      path.compare(path.size() - 10, 10, "/ai-assist") == 0)
    return assist(r, path.substr(4, path.size() - 14));
  if (auto t = tasks_->handle(r)) return *t;
  return js({{"error", {{"code", "NOT_FOUND"}, {"message", "no such endpoint"}}}}, 404);
}

namespace {

// Undoes form encoding: "a+b%21" gives "a b!". A percent sign without two characters behind it is
// copied as it stands.
std::string url_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
  }
  return out;
}

// Splits at "&" before decoding, so an encoded "&" stays inside its value. "?a=1&b" gives a = "1"
// and an empty b; a repeated name keeps its last value.
std::map<std::string, std::string> service_query_of(const std::string& target) {
  std::map<std::string, std::string> q;
  size_t at = target.find('?');
  if (at == std::string::npos) return q;
  std::stringstream ss(target.substr(at + 1));
  std::string pair;
  while (std::getline(ss, pair, '&')) {
    size_t eq = pair.find('=');
    q[url_decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : url_decode(pair.substr(eq + 1));
  }
  return q;
}

std::string lower_ascii(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of UTF-8 text can be where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The stand-in's entities: every 「…」 of the text is a term, every 《…》 a
// work. Scripted answers for tests: "standin-hotwords:500" (a server
// error), ":not-json" (a 200 that is not JSON), ":no-entities".
std::vector<json> text_entities(const std::string& text) {
  std::vector<json> out;
  const std::pair<std::string, std::string> marks[] = {{"「", "」"}, {"《", "》"}};
  for (const auto& [open, close] : marks) {
    // The search resumes just behind the opening mark, so a nested one counts too: "「a「b」" gives
    // the terms "a「b" and "b". All terms come before all works, and repeated ones are kept.
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
      size_t end = text.find(close, at + open.size());
      if (end == std::string::npos) break;
      std::string term = text.substr(at + open.size(), end - at - open.size());
      out.push_back(json::array({term, open == "「" ? "术语" : "作品"}));
    }
  }
  return out;
}

}  // namespace

// The account's consents to feature notices, shared with the web app:
// GET /v1/consent lists them, POST /v1/consent/<feature> records one.
// While consents are refused (set_consent_refused), a record answers 403.
Response Service::consent(const Request& r, const std::string& path) {
  const std::string key = header(r, "x-api-key");
  if (!key_valid(key)) return js({{"code", 401}, {"msg", "invalid key"}}, 401);
  std::lock_guard lk(mu_);
  if (r.method == "GET" && path == "/v1/consent") {
    json list = json::array();
    // The index operator creates an empty entry for a key without consents, so such a key gets an
    // empty list and no error.
    for (const auto& f : consents_[key])
      list.push_back({{"feature", f}, {"consentedAt", "2026-01-01T00:00:00Z"}});
    return js({{"data", {{"consents", list}}}});
  }
  if (r.method == "POST" && path.size() > 12) {
    // 12 is the length of "/v1/consent/". A path that ends there names no feature and falls
    // through to the 404.
    const std::string feature = path.substr(12);
    // Tested before the scripted refusal, so a malformed name is a 404 even while consents are
    // refused.
    if (feature.find('/') != std::string::npos) return js({{"error", {{"message", "no such feature"}}}}, 404);
    if (consent_refused_) return js({{"error", {{"message", "refused"}}}}, 403);
    consents_[key].insert(feature);
    return js({{"data", {{"feature", feature}, {"consented", true}}}});
  }
  return js({{"error", {{"code", "NOT_FOUND"}, {"message", "no such endpoint"}}}}, 404);
}

Response Service::hotwords(const Request& r, const std::string& path) {
  if (!key_valid(header(r, "x-api-key"))) return js({{"code", 401}, {"msg", "invalid key"}}, 401);
  // An empty body is read as an empty object, which lets GET requests pass through the same line.
  const json body = json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
  // Handled before the lock is taken, since extraction depends on the text alone and touches no
  // library.
  if (r.method == "POST" && path == "/v1/hotwords/extract") {
    const std::string text = body.is_object() ? body.value("text", "") : "";
    if (text.find("standin-hotwords:500") != std::string::npos)
      return js(gateway_error("LLM_FAILED", "坏了"), 500);
    if (text.find("standin-hotwords:not-json") != std::string::npos) return {200, "<html>", {}};
    if (text.find("standin-hotwords:no-entities") != std::string::npos) return js({{"data", json::object()}});
    return js({{"data", {{"entities", text_entities(text)}, {"mode", body.value("mode", "")}}}});
  }
  std::lock_guard lk(mu_);
  // Finds a library by id, with an empty id meaning `lib-main`, and returns null when there is
  // none. The pointer leads into the shared list, so it may be used only under the lock and while
  // the list itself is not changed.
  auto lib_of = [&](const std::string& id) -> HotwordLib* {
    for (auto& l : hotword_libs_)
      if (l.id == (id.empty() ? "lib-main" : id)) return &l;
    return nullptr;
  };
  if (path == "/v1/hotword-libraries") {
    if (r.method == "POST") {
      const std::string name = body.is_object() ? body.value("name", "") : "";
      if (name.empty()) return js({{"error", {{"message", "名称为空"}}}}, 400);
      std::string id = "lib-" + std::to_string(++counter_);
      hotword_libs_.push_back({id, name, name, {}});
      return js({{"data", {{"id", id}}}});
    }
    json data = json::array();
    for (const auto& l : hotword_libs_)
      data.push_back({{"id", l.id}, {"name", l.name}, {"title", l.title}, {"itemCount", l.items.size()}});
    return js({{"data", data}});
  }
  if (r.method == "GET" && path == "/v1/hotwords") {
    auto q = service_query_of(r.target);
    HotwordLib* lib = lib_of(q["library_id"]);
    if (!lib) return js({{"error", {{"message", "no such library"}}}}, 404);
    const size_t limit = q.count("limit") ? std::stoul(q["limit"]) : 200;
    const size_t offset = q.count("offset") ? std::stoul(q["offset"]) : 0;
    // All matches are gathered before the page is cut, so `total` counts matches, not rows. With
    // five matches, offset 4 and limit 2, one row comes back and the total is 5.
    std::vector<const HotwordItem*> found;
    for (const auto& it : lib->items)
      if (!q.count("search") || lower_ascii(it.term).find(lower_ascii(q["search"])) != std::string::npos)
        found.push_back(&it);
    json data = json::array();
    for (size_t i = offset; i < found.size() && i < offset + limit; ++i)
      data.push_back({{"id", found[i]->id},
                      {"term", found[i]->term},
                      {"frequency", found[i]->frequency},
                      {"category", found[i]->category}});
    return js({{"total", found.size()}, {"data", data}});
  }
  if (r.method == "POST" && path == "/v1/hotwords/batch-delete") {
    size_t count = 0;
    // There are two forms: with `libraryId` a whole library is emptied but kept, otherwise the
    // given ids are removed from whichever library holds them.
    if (body.contains("libraryId")) {
      HotwordLib* lib = lib_of(body["libraryId"].get<std::string>());
      if (!lib) return js({{"error", {{"message", "no such library"}}}}, 404);
      count = lib->items.size();
      lib->items.clear();
    } else {
      std::set<std::string> ids;
      for (const auto& id : body.value("ids", json::array())) ids.insert(id.get<std::string>());
      for (auto& l : hotword_libs_) {
        const size_t before = l.items.size();
        std::erase_if(l.items, [&](const HotwordItem& it) { return ids.count(it.id) != 0; });
        // The difference in size counts what was really removed, so unknown ids add nothing.
        count += before - l.items.size();
      }
    }
    return js({{"count", count}});
  }
  if (r.method == "POST" && path == "/v1/hotwords/sync") {
    HotwordLib* lib = lib_of(body.value("library_id", ""));
    if (!lib) return js({{"error", {{"message", "no such library"}}}}, 404);
    size_t synced = 0;
    for (const auto& h : body.value("hotwords", json::array())) {
      const std::string term = h.value("term", "");
      // Words are merged by exact spelling, upper and lower case being different here, though the
      // search above ignores ASCII case. A known term with frequency 3 that is sent with 2 ends at
      // 5 and keeps its id and category.
      auto same = std::find_if(lib->items.begin(), lib->items.end(),
                               [&](const HotwordItem& it) { return it.term == term; });
      if (same != lib->items.end()) {
        same->frequency += h.value("frequency", 1ul);
      } else {
        lib->items.push_back(
            {"hw-" + std::to_string(++counter_), term, h.value("category", ""), h.value("frequency", 1ul)});
      }
      // Counts merged and new words alike, so the number can exceed the growth of the library.
      ++synced;
    }
    return js({{"synced", synced}, {"failed", 0}});
  }
  return js(gateway_error("NOT_FOUND", "no such route"), 404);
}

}  // namespace standin
