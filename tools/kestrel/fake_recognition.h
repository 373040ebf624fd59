// The engine side of recognition as the engine stand-in answers it:
// POST /v1/ocr (a multipart form) and POST /v1/hold (a lease). It recognises
// nothing: its "Markdown" only names the image's size (and the page hints it
// was given), so a test can tell which image reached the engine.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/serve/multipart.h"

namespace varo::kestrel {

struct EngineAnswer {
  int status = 200;
  std::string body;
};

// Width and height of a PNG image, none for anything else.
inline std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::string& image) {
  if (image.size() < 24 || image.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || image.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(image[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

inline std::string fake_markdown(const std::string& image, const std::optional<std::string>& page_index) {
  std::string what = std::to_string(image.size()) + " 字节";
  if (auto wh = png_size(image))
    what = std::to_string(wh->first) + "×" + std::to_string(wh->second) + " 像素，" + what;
  std::string md = "kestrel 替身识别";
  if (page_index) md += "（第 " + *page_index + " 页）";
  return md + "：图片 " + what;
}

inline EngineAnswer engine_error_answer(int status, const std::string& code, const std::string& message) {
  return {status, nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump()};
}

struct OcrForm {
  std::string image;
  std::optional<std::string> model, page_index, long_doc;
};

// What a recogniser gives back for one image: Markdown, or a status and
// engine error when it could not read it.
struct Recognition {
  std::optional<std::string> markdown;
  int status = 500;
  std::string code, message;
};

// POST /v1/ocr: file, model, long_doc, page_index, total_pages, state. The
// form is read here; `recognise` turns it into Markdown.
template <class Recognise>
EngineAnswer ocr_answer(const std::string& content_type, const std::string& body, Recognise&& recognise) {
  serve::Request r;
  r.headers["content-type"] = content_type;
  auto boundary = serve::MultipartReader::boundary_of(r);
  if (!boundary) return engine_error_answer(400, "bad_request", "not a multipart form");
  serve::MultipartReader form(body, *boundary);
  OcrForm f;
  bool image = false;
  while (auto part = form.next()) {
    const std::string value(part->data);
    if (part->name == "file") f.image = value, image = true;
    if (part->name == "model") f.model = value;
    if (part->name == "page_index") f.page_index = value;
    if (part->name == "long_doc") f.long_doc = value;
  }
  if (!image) return engine_error_answer(400, "bad_request", "missing file");
  const Recognition got = recognise(f);
  if (!got.markdown) return engine_error_answer(got.status, got.code, got.message);
  nlohmann::json answer{{"markdown", *got.markdown}, {"model", f.model.value_or("kestrel-ocr")}};
  // A long document carries a state from page to page.
  if (f.long_doc == "true") answer["state"] = "standin-state-" + f.page_index.value_or("");
  return {200, answer.dump()};
}

inline EngineAnswer fake_ocr(const std::string& content_type, const std::string& body) {
  return ocr_answer(content_type, body, [](const OcrForm& f) {
    Recognition r;
    r.markdown = fake_markdown(f.image, f.page_index);
    return r;
  });
}

// POST /v1/hold: {owner, ttl_secs, model?}.
inline EngineAnswer fake_hold(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("ttl_secs") || !j["ttl_secs"].is_number_unsigned())
    return engine_error_answer(400, "bad_request", "ttl_secs required");
  return {200, nlohmann::json{{"held", j["ttl_secs"].get<uint64_t>() != 0}}.dump()};
}

}  // namespace varo::kestrel
