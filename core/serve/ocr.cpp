/*
 * Relays page images and model leases to the local engine and turns its replies into the service's
 * envelopes. Recognition runs in two stages: ocr_route reads and checks the whole upload, then
 * returns an AfterPermits whose closure calls ocr_recognise once both engine permits are held.
 * Failures leave by throwing an Error that carries an ApiError, which the router turns into an
 * envelope, so code after ocr_fail or refused can assume success. The hold route takes no permits
 * and answers a badly shaped body with plain text instead of throwing.
 */
#include "core/serve/ocr.h"

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/serve/engine.h"
#include "core/serve/envelope.h"
#include "core/text/utf8.h"
#include "core/web/encoding.h"
#include "libs/strata/utf8.h"

namespace varo::serve {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kTextFieldLimit = 256;
// In bytes, like the limit above. The state goes to the engine untrimmed, so " s1 " keeps its
// blanks.
constexpr uint64_t kStateLimit = 65536;

[[noreturn]] void ocr_fail(const std::string& code, const std::string& message,
                           std::optional<uint64_t> retry_after = std::nullopt) {
  ApiError e = api_error(code, message);
  e.retry_after = retry_after;
  throw Error::of(e);
}

// The engine's own explanation of a refusal: "/error/message" from its first
// visible character, at most 300 characters, control and direction marks blanked.
std::string refusal_detail(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  const auto ptr = "/error/message"_json_pointer;
  // The discarded test and contains() must come before at(), which throws on a missing path. An
  // empty result makes refused() send the status text alone.
  if (j.is_discarded() || !j.contains(ptr) || !j.at(ptr).is_string()) return {};
  const std::string message = j.at(ptr).get<std::string>();
  // Trimming first keeps leading blanks from using up the 300. Counting decoded characters means
  // the cut cannot split a UTF-8 sequence.
  std::u32string chars = strata::decode_utf8(items::trim_ws(message));
  if (chars.size() > 300) chars.resize(300);
  for (auto& c : chars) c = control_char_blank(c);
  // Blanking can leave new spaces at either end, hence the second trim.
  return std::string(items::trim_ws(strata::encode_utf8(chars)));
}

// Needs a reply with a status. The engine's own retry hint wins over the defaults of 30 and 2.
[[noreturn]] void refused(const EngineReply& r) {
  const int status = *r.status;
  const std::string text = decode_without_bom(encoding_utf8(), r.body).text;
  const std::string detail = refusal_detail(text);
  std::string message = "本地引擎图片识别返回 " + status_text(status);
  if (!detail.empty()) message += "：" + detail;
  // A code counts only together with status 503: engine_restarting on a 500 ends as
  // SERVICE_UNAVAILABLE.
  const auto code = engine_error_code(status, text);
  if (code == "swap_paused" || code == "model_held")
    ocr_fail("ENGINE_BUSY", message, r.retry_after.value_or(30));
  if (code == "engine_restarting") ocr_fail("ENGINE_RESTARTING", message, r.retry_after.value_or(2));
  ocr_fail("SERVICE_UNAVAILABLE", message);
}

struct OcrForm {
  std::optional<Upload> file;
  std::optional<std::string> model, long_doc, page_index, total_pages, state;
};

// A repeated name overwrites the earlier value, so page_index "1" and then "2" leaves "2". Unknown
// and unnamed parts are skipped.
OcrForm ocr_form_read(MultipartReader& form) {
  OcrForm f;
  while (auto part = form.next()) {
    if (!part->name) continue;
    const std::string& name = *part->name;
    if (name == "file")
      f.file = read_file_field(*part, kUploadCeiling);
    else if (name == "model")
      f.model = read_trimmed_text_field(*part, name, kTextFieldLimit);
    else if (name == "long_doc")
      f.long_doc = read_trimmed_text_field(*part, name, kTextFieldLimit);
    else if (name == "page_index")
      f.page_index = read_trimmed_text_field(*part, name, kTextFieldLimit);
    else if (name == "total_pages")
      f.total_pages = read_trimmed_text_field(*part, name, kTextFieldLimit);
    else if (name == "state")
      f.state = read_text_field(*part, name, kStateLimit);
  }
  // A broken body after the file still leaves a usable request.
  if (!f.file) ocr_fail("BAD_REQUEST", "缺少 file 字段");
  return f;
}

// With the whole engine held: the engine request and its answer.
Response ocr_recognise(OcrForm& f, ServiceState& s) {
  std::optional<std::string> model = f.model ? f.model : engine_model(s, "ocr");
  std::vector<FormField> fields;
  // The image is moved out, so a form can be recognised only once. The engine sees the file name
  // "image", not the client's.
  fields.push_back({"file", std::move(f.file->data), std::string("image")});
  if (model) fields.push_back({"model", *model, std::nullopt});
  // This list fixes the order of the hints in the engine's form, whatever order the client used.
  // Unset hints are left out.
  for (auto [name, value] : {std::pair{"long_doc", &f.long_doc}, std::pair{"page_index", &f.page_index},
                             std::pair{"total_pages", &f.total_pages}, std::pair{"state", &f.state}})
    if (*value) fields.push_back({name, **value, std::nullopt});
  FormBody form_body = multipart_form(fields);
  // Frees this copy of the image before the engine call.
  fields.clear();
  const EngineReply r =
      engine_post(s, {"/v1/ocr", std::move(form_body.content_type), std::move(form_body.body), 120s});

  if (!r.status) {
    const std::string message = "连接本地引擎失败：" + r.failure;
    if (r.unreachable) ocr_fail("ENGINE_RESTARTING", message, 1);
    ocr_fail("SERVICE_UNAVAILABLE", message);
  }
  // An error status is reported before r.failure is looked at, so a refusal with a broken body
  // still shows its status.
  if (*r.status < 200 || *r.status > 299) refused(r);
  if (!r.failure.empty()) ocr_fail("SERVICE_UNAVAILABLE", "解析本地引擎图片识别响应失败：" + r.failure);
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(r.body);
  } catch (const nlohmann::json::exception& e) {
    ocr_fail("SERVICE_UNAVAILABLE", std::string("解析本地引擎图片识别响应失败：") + e.what());
  }
  if (!answer.is_object() || !answer.contains("markdown") || !answer["markdown"].is_string())
    ocr_fail("SERVICE_UNAVAILABLE", "本地 OCR 返回格式异常");
  nlohmann::ordered_json data;
  data["markdown"] = answer["markdown"];
  auto m = answer.find("model");
  // The data has a model member in every case: null when the engine's is missing, blank or not a
  // string.
  const bool named = m != answer.end() && m->is_string() && !items::trim_ws(m->get<std::string>()).empty();
  data["model"] = named ? *m : nlohmann::json(nullptr);
  for (const char* key : {"state", "continues_previous", "truncated"})
    if (auto it = answer.find(key); it != answer.end()) data[key] = *it;
  return success_response(data);
}

}  // namespace

Answer ocr_route(MultipartReader& form, const Request&, ServiceState& s) {
  local_engine_required(s);
  // The closure runs after this function has returned, so it shares ownership of the form. The
  // service state is captured by reference and must outlive it.
  auto f = std::make_shared<OcrForm>(ocr_form_read(form));
  if (f->file->data.empty()) ocr_fail("BAD_REQUEST", "图片内容为空");
  if (f->file->data.size() > kOcrImageLimit)
    ocr_fail("PAYLOAD_TOO_LARGE", "图片超出本地引擎识别上限（25MB）");
  // Recognition takes the whole engine: no other engine work runs meanwhile.
  // The upload is read first, so a slow client does not keep the engine.
  return AfterPermits{s.engine_pool.get(), 2, [f, &s] { return ocr_recognise(*f, s); }};
}

Response ocr_hold_route(const nlohmann::json& body, const Request&, ServiceState& s) {
  if (!body.is_object()) return json_shape_refusal("invalid type: expected an object with `ttl_secs`");
  auto ttl = body.find("ttl_secs");
  if (ttl == body.end()) return json_shape_refusal("missing field `ttl_secs`");
  // The parser stores non-negative integers as unsigned, so -1, 5.0 and "5" are all refused here.
  if (!ttl->is_number_unsigned())
    return json_shape_refusal("ttl_secs: invalid type " + std::string(ttl->type_name()) +
                              ", expected an unsigned integer");
  std::optional<std::string> requested;
  if (auto m = body.find("model"); m != body.end() && !m->is_null()) {
    if (!m->is_string())
      return json_shape_refusal("model: invalid type " + std::string(m->type_name()) + ", expected a string");
    const std::string_view t = items::trim_ws(m->get_ref<const std::string&>());
    if (!t.empty()) requested = std::string(t);
  }
  local_engine_required(s);
  const uint64_t ttl_secs = ttl->get<uint64_t>();

  nlohmann::ordered_json lease;
  lease["owner"] = "varo";
  lease["ttl_secs"] = ttl_secs;
  // A ttl of 0 releases the lease: it needs no model, so the engine's list is not asked.
  if (ttl_secs != 0) {
    auto model = requested ? requested : engine_model(s, "ocr");
    if (!model) return success_response(nlohmann::json{{"held", false}});
    lease["model"] = *model;
  }
  const EngineReply r = engine_post(s, {"/v1/hold", "application/json", lease.dump(), 15s});
  if (!r.status) ocr_fail("SERVICE_UNAVAILABLE", "连接本地引擎失败：" + r.failure);
  const int status = *r.status;
  // The answer follows the requested ttl, not the engine's body: 600 gives true, 0 gives false.
  if (status >= 200 && status <= 299) return success_response(nlohmann::json{{"held", ttl_secs != 0}});
  if (status == 404 || status == 409) return success_response(nlohmann::json{{"held", false}});
  ocr_fail("SERVICE_UNAVAILABLE", "本地引擎租约接口返回 " + status_text(status));
}

}  // namespace varo::serve
