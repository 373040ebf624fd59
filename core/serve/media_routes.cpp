/*
 * Answers two small measuring requests, the page count of an uploaded PDF and the length of a
 * staged audio file. Each route puts its work in a callable and hands it to with_permit, which
 * runs it at once or returns it to be run once a permit is granted. Results leave as success
 * envelopes. Failures of the work are thrown as API errors, while a bad boundary or JSON shape is
 * answered with a returned refusal.
 */
#include "core/serve/media_routes.h"

#include <nlohmann/json.hpp>

#include <memory>

#include "core/error/error.h"
#include "core/media/audio_probe.h"
#include "core/pdf/engine.h"
#include "core/serve/envelope.h"
#include "core/serve/staging.h"
#include "libs/platform/files.h"

namespace varo::serve {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void media_fail(const std::string& code, const std::string& message) {
  throw Error::of(api_error(code, message));
}

// The work now when the permit came with the request, else after one.
Answer with_permit(const Request& r, ServiceState& s, std::function<Response()> work) {
  if (r.permit_at) return work();
  return AfterPermits{s.heavy.get(), 1, std::move(work)};
}

// Goes by the name alone, ignoring case: "a.PDF" passes, while "pdf" and ".pdf" count as having no
// extension.
bool pdf_named(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "pdf";
}

}  // namespace

Answer pdf_pages_route(const Request& r, ServiceState& s) {
  // The work keeps r by reference and may run after this function has returned, so the request
  // must live until then.
  return with_permit(r, s, [&r] {
    auto boundary = MultipartReader::boundary_of(r);
    if (!boundary) return text_response(400, "Invalid `boundary` for `multipart/form-data` request");
    MultipartReader form(r.body, *boundary);
    Upload up = read_upload(form);
    if (!pdf_named(up.file_name)) media_fail("BAD_REQUEST", "仅支持 PDF 文件");
    // The counter reads a file: the upload goes to a private folder that
    // goes with the request.
    platform::TempDir dir(fs::path{}, "varo-pages-");
    // A fixed name keeps the client's file name out of the path.
    const fs::path file = dir.path() / "upload.pdf";
    try {
      platform::write_replace(file, up.data);
    } catch (const std::exception& e) {
      media_fail("INTERNAL_ERROR", e.what());
    }
    uint64_t pages = 0;
    try {
      pages = pdf_page_count_checked(file);
    } catch (const Error& e) {
      media_fail("INTERNAL_ERROR", e.message());
    }
    return success_response(nlohmann::ordered_json{{"page_count", pages}});
  });
}

Answer audio_duration_route(const nlohmann::json& body, const Request& r, ServiceState& s) {
  if (!body.is_object() && !body.is_array()) return json_shape_refusal("invalid type: expected an object");
  const nlohmann::json* path = nullptr;
  // An array gives its fields by position, so ["a.mp3"] means the same as {"path": "a.mp3"}.
  if (body.is_array() && !body.empty()) path = &body[0];
  if (body.is_object() && body.contains("path")) path = &body["path"];
  if (!path) return json_shape_refusal("missing field `path`");
  if (!path->is_string()) return json_shape_refusal("path: invalid type, expected a string");
  // The work may run after this call, so it holds its own copy of the path and no pointer into
  // body.
  auto given = std::make_shared<std::string>(path->get<std::string>());
  return with_permit(r, s, [given] {
    // Outside the try, so an error from this check is not turned into AUDIO_DURATION_FAILED.
    const fs::path file = staged_path_check(*given);
    uint64_t ms = 0;
    try {
      ms = audio_duration_probe(file);
    } catch (const Error& e) {
      media_fail("AUDIO_DURATION_FAILED", e.message());
    }
    return success_response(nlohmann::ordered_json{{"duration_ms", ms}});
  });
}

}  // namespace varo::serve
