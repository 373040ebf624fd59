/*
 * Turns one sentence into a drafted preference through a cloud endpoint, or asks what that would
 * cost. prefs_assist picks the route for the kind and checks the sentence before anything goes
 * over the network, then either quotes or generates. Both ways send through assist_post, which
 * throws on a failed request and otherwise hands back the reply's `data`, possibly null, so
 * callers check its shape. A quote first looks at the server's capabilities, because a server that
 * does not know the estimate flag might generate instead.
 */
#include "cli/prefs/prefs_assist.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>

#include "core/account/cloud.h"
#include "core/ai/llm.h"
#include "core/cloud/cloud_stop.h"
#include "core/cloud/http_client.h"
#include "core/prefs/pref_errors.h"
#include "core/prefs/pref_text.h"

namespace varo::cli {

using json = nlohmann::json;
using namespace varo::prefs;

namespace {

const char* const kFeature = "AI 帮你配";

// What differs between kinds: the endpoint, the longest sentence in UTF-16 units, the member of
// `data` that holds the draft, and whether an empty draft is a valid answer.
struct AssistRoute {
  std::string path;
  size_t limit;
  std::string member;
  bool empty_ok;
};

// A kind missing from this switch gives nullopt, which prefs_assist reports as not supported. Only
// Translate accepts an empty draft.
std::optional<AssistRoute> assist_route_for(PrefKind k) {
  switch (k) {
    case PrefKind::Translate:
      return AssistRoute{"/v1/translate/ai-assist", 300, "styleNote", true};
    case PrefKind::Improve:
      return AssistRoute{"/v1/improve/ai-assist", 300, "prompt", false};
    case PrefKind::Summarize:
      return AssistRoute{"/v1/summarize/ai-assist", 300, "prompt", false};
    case PrefKind::Md2pdf:
      return AssistRoute{"/v1/md2pdf/ai-assist", 500, "preamble", false};
    default:
      return std::nullopt;
  }
}

// "需要登录后才能使用 AI 帮你配。" and the sign-in hint.
CloudCredentials login(const std::string& label) {
  std::string name = label;
  // The space is added only before a Latin letter or digit, as in "使用 AI 帮你配". The cast is needed
  // because isalnum is undefined for negative values, which the bytes of Chinese text can be where
  // char is signed.
  bool ascii_start = !name.empty() && std::isalnum(static_cast<unsigned char>(name[0]));
  return cloud_login_required(
      fmt::format("需要登录后才能使用{}{}。\n\n请先运行: varo auth", ascii_start ? " " : "", name));
}

// The capability query goes through here too, so it has the same 120-second timeout as a
// generation.
CloudHttpClient client_for(const std::string& base) {
  return cloud_http_client_builder(base)
      .connect_timeout(std::chrono::seconds(10))
      .timeout(std::chrono::seconds(120))
      .build();
}

// Throws when there is no reply, when the status is outside 200 to 299, and when the body is not
// JSON. A JSON reply without `data` is not an error here and comes back as null.
json assist_post(const CloudCredentials& cred, const std::string& label, const std::string& path,
                 const json& body, const std::optional<std::string>& capability) {
  std::map<std::string, std::string> headers = {{"x-api-key", cred.token},
                                                {"Content-Type", "application/json"}};
  if (capability) headers["X-varo-Capabilities"] = *capability;
  auto res = client_for(cred.base).send("POST", cred.base + path, headers, body.dump());
  if (!res.reply) throw Error(res.failure.text).with(fmt::format("请求 {}失败", label));
  const auto& r = *res.reply;
  if (r.status < 200 || r.status > 299) {
    // Sign-in and account errors come first, so they keep their own message instead of the general
    // HTTP one.
    if (auto e = auth_status_error(r.status, r.body)) throw *e;
    // The raw body is the fallback. It is replaced only when error.message is a string, so a
    // plain-text error page still reaches the user.
    std::string message = r.body;
    auto j = json::parse(r.body, nullptr, false);
    if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("message") &&
        j["error"]["message"].is_string())
      message = j["error"]["message"];
    throw Error(fmt::format("{}没有成功（HTTP {}）：{}", label, r.status, message));
  }
  auto j = json::parse(r.body, nullptr, false);
  if (j.is_discarded()) throw Error("回复不是 JSON").with(fmt::format("读不懂 {}的回复", label));
  return j.is_object() && j.contains("data") ? j["data"] : json(nullptr);
}

// A reply without a capability list gives an empty vector, which the quote treats as "not
// supported". Entries that are not strings are passed over.
std::vector<std::string> server_capabilities(const CloudCredentials& cred) {
  auto res = client_for(cred.base).send("GET", cred.base + "/v1/capabilities", {{"x-api-key", cred.token}});
  if (!res.reply) throw Error(res.failure.text).with("请求 查服务端能力失败");
  if (res.reply->status < 200 || res.reply->status > 299) {
    if (auto e = auth_status_error(res.reply->status, res.reply->body)) throw *e;
    throw Error(fmt::format("查服务端能力没有成功（HTTP {}）", res.reply->status));
  }
  auto j = json::parse(res.reply->body, nullptr, false);
  std::vector<std::string> caps;
  if (j.is_discarded()) throw Error("回复不是 JSON").with("服务端能力解析失败");
  if (j.contains("data") && j["data"].is_object() && j["data"].contains("capabilities") &&
      j["data"]["capabilities"].is_array())
    for (const auto& c : j["data"]["capabilities"])
      if (c.is_string()) caps.push_back(c);
  return caps;
}

}  // namespace

std::string assist_thousands_text(uint64_t expected_chars) {
  // Rounds up to tenths of a thousand: 1000 gives 10 and prints "1", while 1001 gives 11 and
  // prints "1.1". Zero is raised to one tenth, so the text never says 0.
  uint64_t t = (expected_chars + 99) / 100;
  if (t == 0) t = 1;
  return t % 10 == 0 ? std::to_string(t / 10) : fmt::format("{}.{}", t / 10, t % 10);
}

int assist_quote_print(const AssistProfile& profile, const json& body, bool as_json, std::ostream& out) {
  CloudCredentials cred = login(profile.label);
  auto caps = server_capabilities(cred);
  // This must come before the post. Without it, a server that ignores the estimate flag could
  // generate and charge for what was meant as a question.
  if (std::find(caps.begin(), caps.end(), "assist_estimate") == caps.end())
    throw pref_error(kBadInput, "服务端还不支持只报价，没有发出请求；请稍后再试");
  json data = assist_post(cred, profile.label, profile.path, body, std::string("quote_real_estimate"));
  json est = data.is_object() && data.contains("estimate") ? data["estimate"] : json();
  // Only a non-negative whole number counts. A missing key, -5 or 2.0 gives nullopt.
  auto unsigned_at = [&](const char* key) -> std::optional<uint64_t> {
    if (est.is_object() && est.contains(key) && est[key].is_number_unsigned())
      return est[key].get<uint64_t>();
    return std::nullopt;
  };
  auto prededuct = unsigned_at("prededuct"), expected = unsigned_at("expected");
  // Tests for presence, not size, so an estimate of 0 passes. A missing number means the server
  // may have treated the request as a generation, hence the hint to look at the account.
  if (!prededuct || !expected)
    throw pref_error(kInvalid, "服务端没有按预估回复，已停下；它可能已按生成扣了额度，可在账号里查看");
  auto prededuct_mc = unsigned_at("predeductedMc"), expected_mc = unsigned_at("expectedMc");
  // Prices are shown in points only when both Mc numbers came. Otherwise the text falls back to
  // thousands of characters and the JSON leaves those two members out.
  bool points = prededuct_mc && expected_mc;
  if (as_json) {
    json e = {{"expected", *expected}, {"prededuct", *prededuct}};
    if (points) e["expected_mc"] = *expected_mc, e["prededuct_mc"] = *prededuct_mc;
    out << json{{"estimate", e}}.dump() << "\n";
  } else if (points) {
    out << fmt::format("预计用约 {} 点（按实际用量结算，失败不扣）。确认生成加 -y。",
                       points_from_mc(*expected_mc))
        << "\n";
  } else {
    out << fmt::format("预计用约 {} 千字 AI 生成额度（按实际字数结算，失败不扣）。确认生成加 -y。",
                       assist_thousands_text(*expected))
        << "\n";
  }
  return 0;
}

// Sends no capability header, unlike the quote. The result may be null, so the caller has to check
// it.
json assist_generate(const AssistProfile& profile, const json& body) {
  CloudCredentials cred = login(profile.label);
  return assist_post(cred, profile.label, profile.path, body, std::nullopt);
}

int prefs_assist(PrefKind kind, const std::string& description, bool as_json, bool yes, std::ostream& out) {
  auto route = assist_route_for(kind);
  if (!route)
    throw pref_error(kBadInput, fmt::format("{}还不能一句话生成，请直接写内容", pref_kind_label(kind)));
  std::string text = trim_unicode(description);
  if (text.empty()) throw pref_error(kBadInput, "写一句话说说想要什么样的");
  // Counted after trimming, and exactly the limit is allowed. A character outside the basic plane,
  // such as many emoji, counts as two, so 150 of them fill a limit of 300.
  if (utf16_count(text) > route->limit)
    throw pref_error(kOverLimit, fmt::format("描述太长了（最多 {} 字）", route->limit), "", route->limit);
  // The estimate flag is the opposite of `yes`, so the same body serves both phases.
  json body = {{"estimate", !yes}, {"input", text}};
  const AssistProfile profile{kFeature, route->path, route->limit};
  if (!yes) return assist_quote_print(profile, body, as_json, out);
  CloudCredentials cred = login(kFeature);
  json data = assist_post(cred, kFeature, route->path, body, std::nullopt);
  std::optional<std::string> content;
  if (data.is_object() && data.contains(route->member) && data[route->member].is_string())
    content = trim_unicode(data[route->member].get<std::string>());
  // A missing or non-string member always fails. An empty one fails too, except for Translate,
  // where it prints as an empty line.
  if (!content || (content->empty() && !route->empty_ok)) throw Error("AI 没有生成出内容，请换个说法再试");
  // The name is optional and appears only in the JSON form. The plain form prints the draft alone.
  std::string name;
  if (data.is_object() && data.contains("name") && data["name"].is_string())
    name = trim_unicode(data["name"].get<std::string>());
  if (as_json)
    out << json{{"content", *content}, {"kind", pref_kind_key(kind)}, {"name", name}}.dump() << "\n";
  else
    out << *content << "\n";
  return 0;
}

}  // namespace varo::cli
