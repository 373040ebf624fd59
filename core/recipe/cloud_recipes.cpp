/*
 * Fetches the recipes saved in the cloud account and turns them into validated Recipe values.
 * cloud_recipes is the outer edge: it calls fetch, and an Error from there becomes an optional
 * note and an empty list, so a failed request does not stop the caller. Within fetch, a template
 * that cannot be parsed costs just itself.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/account/cloud.h"
#include "core/ai/llm.h"
#include "core/cloud/http_client.h"
#include "core/error/error.h"
#include "core/recipe/catalog.h"
#include "core/text/redact.h"

namespace varo::recipe {

namespace {

std::vector<Recipe> fetch(const RecipeRules& rules) {
  const CloudCredentials cred = cloud_login_required("云端编排");
  const auto client = cloud_http_client_builder(cred.base).timeout(std::chrono::seconds(30)).build();
  const HttpResult res =
      client.send("GET", cred.base + "/v1/me/tools/recipe/templates", {{"x-api-key", cred.token}});
  if (!res.reply) throw Error(res.failure.text).with("请求云端编排列表失败");
  const HttpReply& reply = *res.reply;
  if (reply.status < 200 || reply.status > 299) {
    if (auto e = auth_status_error(reply.status, reply.body)) throw *e;
    throw Error(fmt::format("HTTP {}", reply.status));
  }
  // The last argument turns parse exceptions off. A json exception is not an Error, so it would
  // pass the catch in cloud_recipes and reach the caller.
  const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
  if (body.is_discarded()) throw Error("回复不是 JSON").with("解析云端编排列表响应失败");
  std::vector<Recipe> out;
  const nlohmann::json* templates = nullptr;
  // contains comes before [] because body is const, and [] with a missing key on a const json is
  // undefined behaviour.
  if (body.is_object() && body.contains("data") && body["data"].is_object() &&
      body["data"].contains("templates"))
    templates = &body["data"]["templates"];
  if (!templates || !templates->is_array()) return out;
  for (const auto& t : *templates) {
    if (!t.is_object() || !t.contains("content") || !t["content"].is_string()) continue;
    const std::string content = t["content"];
    if (content.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    try {
      out.push_back(parse_recipe(content, RecipeSource::Cloud, rules));
    } catch (const Error&) {
      // a saved recipe this version cannot run is not offered
    }
  }
  return out;
}

}  // namespace

std::vector<Recipe> cloud_recipes(const RecipeRules& rules,
                                  const std::function<void(const std::string&)>& note) {
  try {
    return fetch(rules);
  } catch (const Error& e) {
    if (note) note(redact_text(e.alternate()));
  }
  return {};
}

}  // namespace varo::recipe
