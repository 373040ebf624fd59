/*
 * Takes one multipart upload of audio, forwards it to the local engine's transcription endpoint
 * and turns the engine's answer into the service's JSON envelope. The route first requires the
 * local engine, then reads and sizes the upload, and returns the engine call as work to run once
 * speech permits are held. Failures leave as thrown errors carrying a code and a message, so a
 * normal return from a helper means its step succeeded. The form record is shared with the
 * deferred work, which moves the audio out of it, so that work can run just once per request.
 */
#include "core/serve/transcribe_local.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/serve/engine.h"
#include "core/serve/envelope.h"

namespace varo::serve {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kTextFieldLimit = 256;
constexpr uint64_t kContextLimit = 8192;

[[noreturn]] void transcribe_local_fail(const std::string& code, const std::string& message) {
  throw Error::of(api_error(code, message));
}

struct TranscribeForm {
  std::optional<Upload> file;
  std::optional<std::string> model, context, language;
  bool words = false, punctuate = false;
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which the
// bytes of non-ASCII text can be when char is signed.
std::string transcribe_local_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Parts without a name or with an unlisted one are passed over. The first file wins, while a
// repeated model, context or language replaces the earlier value.
TranscribeForm form_read(MultipartReader& form) {
  TranscribeForm f;
  while (auto part = form.next()) {
    if (!part->name) continue;
    const std::string& name = *part->name;
    if (name == "file") {
      if (!f.file) f.file = read_file_field(*part, kUploadCeiling);
    } else if (name == "model") {
      f.model = read_trimmed_text_field(*part, name, kTextFieldLimit);
    } else if (name == "context") {
      f.context = read_trimmed_text_field(*part, name, kContextLimit);
    } else if (name == "language") {
      f.language = read_trimmed_text_field(*part, name, kTextFieldLimit);
    } else if (name == "timestamps") {
      if (auto v = read_trimmed_text_field(*part, name, kTextFieldLimit)) {
        const std::string l = transcribe_local_lower(*v);
        // An unknown value is refused instead of ignored. "segment" is accepted but leaves words
        // false, so nothing extra is sent to the engine for it.
        if (l != "word" && l != "segment")
          transcribe_local_fail("BAD_REQUEST",
                                "timestamps 取值无法识别（" + *v + "），只接受 word / segment");
        f.words = l == "word";
      }
    } else if (name == "punctuate") {
      if (auto v = read_trimmed_text_field(*part, name, kTextFieldLimit)) {
        const std::string l = transcribe_local_lower(*v);
        // Unlike timestamps, an unrecognised value raises no error here and simply means false.
        f.punctuate = l == "true" || l == "1" || l == "yes";
      }
    }
  }
  if (!f.file) transcribe_local_fail("BAD_REQUEST", "缺少 file 字段");
  return f;
}

std::string json_type_word(const nlohmann::json& v) {
  if (v.is_boolean()) return "布尔";
  if (v.is_number()) return "数字";
  if (v.is_string()) return "字符串";
  return "对象";
}

// The engine's refusal in the service's codes.
[[noreturn]] void refused(const EngineReply& r) {
  // The caller must have checked that a status is present, as transcribe does.
  const int status = *r.status;
  std::string code, message;
  // Parsing without exceptions lets a body that is not JSON leave code and message empty; the HTTP
  // status alone then picks the error.
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_discarded()) {
    const auto c = "/error/code"_json_pointer, m = "/error/message"_json_pointer;
    if (j.contains(c) && j.at(c).is_string()) code = j.at(c).get<std::string>();
    if (j.contains(m) && j.at(m).is_string())
      message = std::string(items::trim_ws(j.at(m).get<std::string>()));
  }
  // The engine's own codes are tested before the status. A crash report sent with status 500 would
  // otherwise end as SERVICE_UNAVAILABLE at the bottom.
  if (code == "request_crashes_engine")
    transcribe_local_fail("ASR_REQUEST_CRASHES_ENGINE",
                          message.empty() ? "这一段请求会让本地引擎崩溃" : message);
  if (code == "input_too_large")
    transcribe_local_fail("ASR_INPUT_TOO_LARGE", message.empty() ? "音频片段超出本地引擎识别窗口" : message);
  const std::string tail = message.empty() ? "" : "：" + message;
  if (status >= 400 && status <= 499)
    transcribe_local_fail("BAD_REQUEST", "本地引擎语音转写拒绝请求（" + status_text(status) + "）" + tail);
  transcribe_local_fail("SERVICE_UNAVAILABLE", "本地引擎语音转写返回 " + status_text(status) + tail);
}

Response transcribe(TranscribeForm& f, ServiceState& s) {
  const std::optional<std::string> model = f.model ? f.model : engine_model(s, "asr");
  std::vector<FormField> fields;
  fields.push_back({"file", std::move(f.file->data), std::string("chunk.wav")});
  if (model) fields.push_back({"model", *model, std::nullopt});
  if (f.context) fields.push_back({"context", *f.context, std::nullopt});
  if (f.words) {
    fields.push_back({"response_format", "verbose_json", std::nullopt});
    fields.push_back({"timestamp_granularities[]", "word", std::nullopt});
  }
  if (f.punctuate) fields.push_back({"punctuate", "true", std::nullopt});
  if (f.language) fields.push_back({"language", *f.language, std::nullopt});
  FormBody body = multipart_form(fields);
  // The encoded body already contains the audio, so the fields are dropped to avoid holding a
  // second copy during the call.
  fields.clear();
  const auto limit = std::chrono::seconds(s.local_transcribe_limit_s);
  const EngineReply r =
      engine_post(s, {"/v1/audio/transcriptions", std::move(body.content_type), std::move(body.body), limit});
  // No status means no HTTP answer arrived. Only a timeout that is not also marked unreachable
  // gets the timeout code; other cases report the failure text.
  if (!r.status) {
    if (r.timed_out && !r.unreachable)
      transcribe_local_fail("ASR_ENGINE_TIMEOUT",
                            "本地引擎 " + std::to_string(s.local_transcribe_limit_s) + " 秒没有回话");
    transcribe_local_fail("SERVICE_UNAVAILABLE", "连接本地引擎失败：" + r.failure);
  }
  if (*r.status < 200 || *r.status > 299) refused(r);
  nlohmann::json answer;
  try {
    // A success status can still come with a failure text. Throwing here sends it through the same
    // handler as a parse error.
    if (!r.failure.empty()) throw std::runtime_error(r.failure);
    answer = nlohmann::json::parse(r.body);
  } catch (const std::exception& e) {
    transcribe_local_fail("SERVICE_UNAVAILABLE", std::string("解析本地引擎转写响应失败：") + e.what());
  }
  auto text = answer.is_object() ? answer.find("text") : answer.end();
  if (text == answer.end() || !text->is_string())
    transcribe_local_fail("SERVICE_UNAVAILABLE", "本地转写返回格式异常");
  auto status = answer.find("status");
  if (status != answer.end() && !status->is_null() && !status->is_string())
    transcribe_local_fail("SERVICE_UNAVAILABLE", "本地转写返回格式异常");

  nlohmann::ordered_json data;
  data["text"] = *text;
  // The model named in the answer outranks the one sent; an empty or non-string name keeps the
  // sent one.
  std::optional<std::string> used = model;
  if (auto m = answer.find("model"); m != answer.end() && m->is_string() && !m->get<std::string>().empty())
    used = m->get<std::string>();
  if (used) data["model"] = *used;
  if (status != answer.end() && status->is_string() && status->get<std::string>() == "no_output")
    data["status"] = "no_output";
  // A null words value counts as absent. Any other non-array keeps the transcript and adds
  // words_error instead of failing the request.
  if (auto w = answer.find("words"); w != answer.end() && !w->is_null()) {
    if (w->is_array())
      data["words"] = *w;
    else
      data["words_error"] =
          "本地引擎返回的 words 不是数组（实得 " + json_type_word(*w) + "），字级时间戳本次不可用";
  }
  return success_response(data);
}

}  // namespace

Answer transcribe_local_route(MultipartReader& form, const Request&, ServiceState& s) {
  local_engine_required(s);
  auto f = std::make_shared<TranscribeForm>(form_read(form));
  if (f->file->data.empty()) transcribe_local_fail("BAD_REQUEST", "音频内容为空");
  if (f->file->data.size() > kTranscribeAudioLimit)
    transcribe_local_fail("PAYLOAD_TOO_LARGE", "音频分段超出本地引擎识别上限（25MB）");
  // A one-lane engine serves one stretch at a time (both permits); with two
  // lanes two stretches run side by side.
  const uint32_t permits = asr_lanes(s) >= 2 ? 1 : 2;
  return AfterPermits{s.engine_pool.get(), permits, [f, &s] { return transcribe(*f, s); }};
}

}  // namespace varo::serve
