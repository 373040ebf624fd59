/*
 * Sends the text of one document to the cloud service and turns the answer into a list of
 * entities, optionally saved beside the input. Input, credentials and policy are checked in that
 * order before the request, so a refused run sends nothing. The registry executor wraps the same
 * function for callers that pass options as strings.
 */
#include "core/aitext/hotwords_extract.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/ai/llm.h"
#include "core/cloud/http_client.h"
#include "core/cloud/replies.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/fs/safe_files.h"
#include "core/tasks/registry.h"
#include "libs/platform/files.h"

namespace varo::aitext {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool hotwords_extract_blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

}  // namespace

HotwordsExtractResult hotwords_extract_task(const fs::path& input, const HotwordsExtractArgs& args,
                                            const std::optional<CloudCredentials>& ai,
                                            const HotwordsProgress& progress) {
  std::string text;
  try {
    text = platform::read_file(input);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap(fmt::format("读取 {} 失败", input.string()));
  }
  // Comes before the credentials check, so an empty file is reported as such even when signed out.
  if (hotwords_extract_blank(text)) throw Error(fmt::format("hotwords: 文件为空 {}", input.string()));
  if (!ai) throw Error::of(AiCredentialsMissing{"tools.hotwords"});
  // Must stay ahead of send: the body carries the whole text of the input.
  if (auto refusal = engine::cloud_allowed_check(engine::Purpose::HotwordExtraction, {input})) throw *refusal;

  const json body = {{"text", text}, {"top_k", args.top_k}, {"mode", "llm"}};
  const CloudHttpClient client =
      cloud_http_client_builder(ai->base).timeout(std::chrono::seconds(30)).build();
  HttpResult r = client.send("POST", ai->base + "/v1/hotwords/extract",
                             {{"Content-Type", "application/json"}, {"x-api-key", ai->token}}, body.dump());
  if (!r.reply) throw Error(r.failure.text).wrap("热词提取请求未完成");
  const int status = r.reply->status;
  if (status < 200 || status > 299) {
    // Account problems get their own error first; what remains is reported by its status number.
    if (auto e = auth_status_error(status, r.reply->body)) throw *e;
    throw Error(fmt::format("hotwords 提取失败: HTTP {}", status));
  }
  json answer;
  try {
    answer = json::parse(r.reply->body);
  } catch (const json::exception& e) {
    throw Error(e.what()).wrap("解析响应 JSON 失败");
  }
  // Stays null unless each level is present. The is_object tests come first because indexing an
  // array or a number by key would throw; {"data":[]} thus gives null and a count of 0.
  json entities = nullptr;
  if (answer.is_object() && answer.contains("data") && answer["data"].is_object() &&
      answer["data"].contains("entities"))
    entities = answer["data"]["entities"];

  HotwordsExtractResult out;
  out.entities_json = entities.dump();
  // size() of an object would count its keys, so anything but an array counts as 0.
  out.count = entities.is_array() ? entities.size() : 0;
  if (!args.save) {
    if (progress) progress("hotwords", fmt::format("{} 个实体", out.count));
    return out;
  }
  const fs::path path = tagged_output_path(input, "hotwords", "json");
  // Kept in a variable so that bytes is the size of exactly the text written.
  const std::string pretty = entities.dump(2);
  write_atomic(path, pretty);
  out.path = path;
  out.bytes = pretty.size();
  if (progress) progress("hotwords", fmt::format("{} 个实体，写入 {}", out.count, path.string()));
  return out;
}

void hotwords_task_install() {
  task_set_executor("tools.hotwords", [](const Task&, TaskContext& ctx) {
    HotwordsExtractArgs args;
    if (auto it = ctx.options.find("top_k"); it != ctx.options.end()) {
      try {
        args.top_k = static_cast<uint32_t>(std::stoul(it->second));
      } catch (const std::exception&) {
        throw Error(fmt::format("top_k 不是数字：{}", it->second));
      }
    }
    // Only the exact text "true" saves.
    if (auto it = ctx.options.find("save"); it != ctx.options.end()) args.save = it->second == "true";
    // Credentials are looked up on each run, not at installation, so a later sign-in takes effect.
    HotwordsExtractResult r = hotwords_extract_task(ctx.input, args, cloud_credentials());
    TaskOutput out;
    out.artifacts.push_back({Artifact::Kind::Json, r.entities_json});
    if (r.path) out.artifacts.push_back({Artifact::Kind::File, *r.path});
    return out;
  });
}

}  // namespace varo::aitext
