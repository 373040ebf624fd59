#include "core/serve/diarize_local.h"

#include <nlohmann/json.hpp>

#include <charconv>

#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/serve/engine.h"
#include "core/serve/envelope.h"

namespace varo::serve {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kTextFieldLimit = 256;

[[noreturn]] void diarize_local_fail(const std::string& code, const std::string& message) {
  throw Error::of(api_error(code, message));
}

struct DiarizeForm {
  std::optional<Upload> file;
  std::optional<std::string> model;
  std::optional<uint32_t> speakers;
};

DiarizeForm form_read(MultipartReader& form) {
  DiarizeForm f;
  bool speakers_seen = false;
  while (auto part = form.next()) {
    if (!part->name) continue;
    const std::string& name = *part->name;
    if (name == "file") {
      if (f.file) continue;
      if (part->data.size() > kDiarizeAudioLimit)
        diarize_local_fail("BAD_REQUEST",
                           "文件过大（" + std::to_string(part->data.size() >> 20) + "MB），最大 329MB");
      f.file = read_file_field(*part, kDiarizeAudioLimit);
    } else if (name == "model") {
      f.model = read_trimmed_text_field(*part, name, kTextFieldLimit);
    } else if (name == "speakers") {
      if (speakers_seen) diarize_local_fail("BAD_REQUEST", "speakers 字段只能给一次");
      speakers_seen = true;
      const std::string text = read_trimmed_text_field(*part, name, kTextFieldLimit).value_or("");
      uint32_t n = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n == 0)
        diarize_local_fail("BAD_REQUEST", "speakers 要填正整数（说话人数），收到「" + text + "」");
      f.speakers = n;
    }
  }
  if (!f.file) diarize_local_fail("BAD_REQUEST", "缺少 file 字段");
  return f;
}

Response diarize(DiarizeForm& f, ServiceState& s) {
  const std::optional<std::string> model = f.model ? f.model : engine_model(s, "asr");
  if (!model) diarize_local_fail("SERVICE_UNAVAILABLE", "本地引擎未报告可用的语音模型，无法定位说话人分离档");
  std::vector<FormField> fields;
  fields.push_back({"file", std::move(f.file->data), std::string("audio.wav")});
  fields.push_back({"model", *model, std::nullopt});
  if (f.speakers) fields.push_back({"speakers", std::to_string(*f.speakers), std::nullopt});
  FormBody body = multipart_form(fields);
  fields.clear();
  const EngineReply r =
      engine_post(s, {"/v1/diarize", std::move(body.content_type), std::move(body.body), 2400s});
  if (!r.status) diarize_local_fail("SERVICE_UNAVAILABLE", "连接本地引擎失败：" + r.failure);
  const int status = *r.status;
  if (status >= 200 && status <= 299) {
    nlohmann::json answer;
    try {
      if (!r.failure.empty()) throw std::runtime_error(r.failure);
      answer = nlohmann::json::parse(r.body);
    } catch (const std::exception& e) {
      diarize_local_fail("SERVICE_UNAVAILABLE", std::string("解析本地引擎分离响应失败：") + e.what());
    }
    if (!answer.is_object() || !answer.contains("speaker_segments") || !answer["speaker_segments"].is_array())
      diarize_local_fail("SERVICE_UNAVAILABLE", "本地分离返回格式异常（缺 speaker_segments 数组）");
    nlohmann::ordered_json data;
    data["speaker_segments"] = answer["speaker_segments"];
    if (auto d = answer.find("degraded_reason"); d != answer.end() && d->is_string())
      data["degraded_reason"] = *d;
    if (auto u = answer.find("undiarized"); u != answer.end() && u->is_array()) data["undiarized"] = *u;
    if (auto o = answer.find("diarize_options"); o != answer.end() && o->is_object())
      data["diarize_options"] = *o;
    return success_response(data);
  }
  std::string code, message;
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_discarded()) {
    const auto c = "/error/code"_json_pointer, m = "/error/message"_json_pointer;
    if (j.contains(c) && j.at(c).is_string()) code = j.at(c).get<std::string>();
    if (j.contains(m) && j.at(m).is_string()) message = j.at(m).get<std::string>();
  }
  if (code == "diarization_unsupported" || code == "diarization_not_installed")
    diarize_local_fail(code == "diarization_unsupported" ? "DIARIZE_UNSUPPORTED" : "DIARIZE_NOT_INSTALLED",
                       message.empty() ? "本地引擎不具备说话人分离能力" : message);
  if (status >= 400 && status <= 499)
    diarize_local_fail("BAD_REQUEST", "本地引擎说话人分离拒绝请求（" + status_text(status) + "）" + message);
  diarize_local_fail("SERVICE_UNAVAILABLE", "本地引擎说话人分离返回 " + status_text(status) +
                                                (message.empty() ? "" : "：" + message));
}

}  // namespace

Answer diarize_local_route(MultipartReader& form, const Request&, ServiceState& s) {
  local_engine_required(s);
  auto f = std::make_shared<DiarizeForm>(form_read(form));
  if (f->file->data.empty()) diarize_local_fail("BAD_REQUEST", "音频内容为空");
  // Separation has the engine to itself: no transcription runs beside it.
  return AfterPermits{s.engine_pool.get(), 2, [f, &s] { return diarize(*f, s); }};
}

}  // namespace varo::serve
