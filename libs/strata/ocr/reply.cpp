/*
 * Turns an OCR server's JSON reply into text boxes by trying two layouts in turn. The body is
 * parsed once; the reader for "result" goes first, and the one for "results" runs only if the
 * first throws. Each reader is all or nothing: one bad entry rejects the whole list. When both
 * fail, or the body is not JSON, the caller gets a runtime_error.
 */
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "libs/strata/ocr/ocr_types.h"
#include "libs/strata/utf8.h"

namespace strata {
namespace {

using nlohmann::json;

// Signals a wrong shape inside the readers; parse_ocr_reply catches it, so it never reaches
// callers.
struct Mismatch {};

float num(const json& v) {
  // get<float> would accept true as 1, so the type is tested first; integers pass.
  if (!v.is_number()) throw Mismatch{};
  return v.get<float>();
}

std::array<float, 2> point(const json& v) {
  if (!v.is_array() || v.size() != 2) throw Mismatch{};
  return {num(v[0]), num(v[1])};
}

std::vector<HttpOcrResponseItem> read_prod(const json& v) {
  // The const operator[] must not be given an absent key, so contains is tested before it.
  if (!v.is_object() || !v.contains("result") || !v["result"].is_array()) throw Mismatch{};
  std::vector<HttpOcrResponseItem> out;
  for (const auto& e : v["result"]) {
    if (!e.is_array() || e.size() != 3 || !e[0].is_array() || !e[1].is_string()) throw Mismatch{};
    HttpOcrResponseItem item;
    float inf = std::numeric_limits<float>::infinity();
    float x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    std::vector<std::array<float, 2>> pts;
    for (const auto& p : e[0]) pts.push_back(point(p));
    for (auto [x, y] : pts) {
      // Corners (10,5), (50,6), (49,20), (9,19) give the box 9, 5, 50, 20, in whatever order they
      // come.
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    item.bbox = {x0, y0, x1, y1};
    if (pts.size() == 4) item.polygon = std::array<std::array<float, 2>, 4>{pts[0], pts[1], pts[2], pts[3]};
    item.text = e[1].get<std::string>();
    item.confidence = num(e[2]);
    out.push_back(std::move(item));
  }
  return out;
}

HttpOcrResponseItem read_item(const json& e) {
  HttpOcrResponseItem item;
  // Only poly starts null: the other three are set in both accepted branches, and the last branch
  // throws.
  const json *text, *bbox, *conf, *poly = nullptr;
  if (e.is_object()) {
    if (!e.contains("text") || !e.contains("bbox") || !e.contains("confidence")) throw Mismatch{};
    text = &e["text"], bbox = &e["bbox"], conf = &e["confidence"];
    if (e.contains("polygon")) poly = &e["polygon"];
  } else if (e.is_array() && (e.size() == 3 || e.size() == 4)) {
    text = &e[0], bbox = &e[1], conf = &e[2];
    if (e.size() == 4) poly = &e[3];
  } else {
    throw Mismatch{};
  }
  if (!text->is_string() || !bbox->is_array() || bbox->size() != 4) throw Mismatch{};
  item.text = text->get<std::string>();
  item.bbox = {num((*bbox)[0]), num((*bbox)[1]), num((*bbox)[2]), num((*bbox)[3])};
  item.confidence = num(*conf);
  // A null polygon counts as absent; anything else must be exactly four points, or the item is
  // rejected.
  if (poly && !poly->is_null()) {
    if (!poly->is_array() || poly->size() != 4) throw Mismatch{};
    item.polygon = std::array<std::array<float, 2>, 4>{point((*poly)[0]), point((*poly)[1]),
                                                       point((*poly)[2]), point((*poly)[3])};
  }
  return item;
}

std::vector<HttpOcrResponseItem> read_standard(const json& v) {
  if (!v.is_object() || !v.contains("results") || !v["results"].is_array()) throw Mismatch{};
  std::vector<HttpOcrResponseItem> out;
  for (const auto& e : v["results"]) out.push_back(read_item(e));
  return out;
}

}  // namespace

std::vector<HttpOcrResponseItem> parse_ocr_reply(const std::string& body) {
  std::string reason;
  try {
    json v = json::parse(body);
    try {
      return read_prod(v);
    } catch (const Mismatch&) {
    } catch (const json::exception&) {
    }
    try {
      return read_standard(v);
    } catch (const Mismatch&) {
    } catch (const json::exception&) {
    }
    // Reached only when the JSON parsed but neither reader accepted it.
    reason = "data did not match any variant of untagged enum HttpOcrResponse";
  } catch (const json::exception& e) {
    reason = e.what();
  }
  throw std::runtime_error("OCR server returned unparseable response: " + reason +
                           "; body starts: " + head_chars(body, 200));
}

}  // namespace strata
