/*
 * Turns an uploaded file, a staged file or a web address into Markdown, together with any pictures
 * found in it. The file route first obtains a permit, then settles the input, picks a converter by
 * the file's kind and tidies the text. The address route needs no permit here: it asks a hook for
 * a PDF and uses a page hook when there is none. Both gather their result in one structure and put
 * pictures in a staging folder, which is passed to the caller only when it holds any. Conversion
 * failures are thrown as API errors.
 */
#include "core/serve/convert.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/convert/document_dispatch.h"
#include "core/error/error.h"
#include "core/input/input_kind.h"
#include "core/lint/lint.h"
#include "core/pdf/engine.h"
#include "core/pdf/local.h"
#include "core/serve/multipart.h"
#include "core/serve/staging.h"
#include "core/serve/tasks.h"
#include "core/text/utf8.h"
#include "libs/platform/files.h"

namespace varo::serve {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void convert_fail(const std::string& code, const std::string& message) {
  throw Error::of(api_error(code, message));
}

// The request's JSON form: `path` and `filename`, as an object (other keys
// ignored) or as an array of two strings. A key given twice is refused.
struct PathRequest {
  std::string path;
  std::string filename;
};

PathRequest path_request_parse(const std::string& body) {
  nlohmann::json j;
  try {
    // Holds one set of key names for each object that is open, so names are compared only within
    // the same object. {"path":"a","path":"b"} is refused, while a second path inside a nested
    // object is fine. Without this the parser would accept the repeated key silently.
    std::vector<std::set<std::string>> keys;
    j = nlohmann::json::parse(body, [&](int, nlohmann::json::parse_event_t e, nlohmann::json& v) {
      using E = nlohmann::json::parse_event_t;
      if (e == E::object_start) keys.emplace_back();
      if (e == E::object_end && !keys.empty()) keys.pop_back();
      if (e == E::key && !keys.empty() && !keys.back().insert(v.get<std::string>()).second)
        throw std::invalid_argument("duplicate field `" + v.get<std::string>() + "`");
      // Returning true keeps the value; false would drop it from the parsed result.
      return true;
    });
  } catch (const std::exception& e) {
    // Syntax errors and the repeated key thrown by the callback both arrive here and become the
    // same kind of bad request.
    convert_fail("BAD_REQUEST", e.what());
  }
  auto text_of = [](const nlohmann::json& v, const char* name) {
    if (!v.is_string())
      convert_fail("BAD_REQUEST",
                   std::string(name) + ": invalid type " + v.type_name() + ", expected a string");
    return v.get<std::string>();
  };
  // In the array form position decides: the path comes first and the filename second, and any
  // other length is refused.
  if (j.is_array()) {
    if (j.size() != 2)
      convert_fail("BAD_REQUEST", "invalid length " + std::to_string(j.size()) + ", expected 2 elements");
    return {text_of(j[0], "path"), text_of(j[1], "filename")};
  }
  if (!j.is_object())
    convert_fail("BAD_REQUEST",
                 std::string("invalid type: ") + j.type_name() + ", expected struct ConvertPathRequest");
  PathRequest out;
  for (auto [name, slot] : {std::pair{"path", &out.path}, std::pair{"filename", &out.filename}}) {
    auto it = j.find(name);
    if (it == j.end()) convert_fail("BAD_REQUEST", std::string("missing field `") + name + "`");
    *slot = text_of(*it, name);
  }
  return out;
}

// Lists what can't be converted here and lets everything else through. A kind added to the enum is
// therefore accepted and goes to the general converter until it is listed.
bool refused_kind(InputKindCode c) {
  switch (c) {
    case InputKindCode::Url:
    case InputKindCode::Audio:
    case InputKindCode::Cbz:
    case InputKindCode::Image:
    case InputKindCode::Unknown:
      return true;
    default:
      return false;
  }
}

uint64_t ms_since(Clock::time_point t) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The kind of the input: the name it came with decides, as for the command.
InputKind kind_of(const fs::path& input) { return detect_input_kind(input.string()); }

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The work with the permit held; `since` is when it was granted.
Response convert_with_permit(const Request& r, Clock::time_point since) {
  auto type = r.headers.find("content-type");
  // Lowered because media types ignore case. A multipart boundary does not, so it is taken from
  // the request itself and not from this copy.
  const std::string content_type = type == r.headers.end() ? std::string() : lower(type->second);

  fs::path input;
  std::string display;
  // Declared outside the branch that fills it, since input points into this folder and is read
  // further down.
  std::optional<platform::TempDir> upload_dir;  // removed with its file when the request ends
  if (content_type.find("application/json") != std::string::npos) {
    if (r.body.size() > kConvertJsonLimit) convert_fail("BAD_REQUEST", "length limit exceeded");
    PathRequest p = path_request_parse(r.body);
    // For a staged file the kind is worked out from its path. The given filename serves only to
    // name the file in the refusal message.
    input = staged_path_check(p.path);
    display = upload_file_name(p.filename);
  } else {
    auto boundary = MultipartReader::boundary_of(r);
    if (!boundary) convert_fail("BAD_REQUEST", "Invalid `boundary` for `multipart/form-data` request");
    MultipartReader form(r.body, *boundary);
    Upload up = read_upload(form);
    display = up.file_name;
    try {
      upload_dir.emplace(fs::path{}, "varo-upload-");
      // The file keeps its uploaded name because the kind is detected from this path.
      input = upload_dir->path() / display;
      std::ofstream out(input, std::ios::binary);
      out.write(up.data.data(), static_cast<std::streamsize>(up.data.size()));
      // Closed before the test, because buffered data may fail to reach the disk only at this
      // point. The converter also needs the complete file.
      out.close();
      if (!out) convert_fail("INTERNAL_ERROR", "写入上传文件失败: " + input.string());
    } catch (const fs::filesystem_error& e) {
      convert_fail("INTERNAL_ERROR", e.code().message());
    }
  }

  const InputKind kind = kind_of(input);
  const bool pdf = kind.code == InputKindCode::Pdf;
  ExtractDir staging = ExtractDir::create();
  if (refused_kind(kind.code)) convert_fail("BAD_REQUEST", "不支持的文件类型: " + display);

  MarkdownResult result;
  if (kind.code == InputKindCode::Markdown) {
    std::string text;
    try {
      text = platform::read_file(input);
    } catch (const std::exception& e) {
      convert_fail("CONVERT_FAILED", e.what());
    }
    // The text is returned inside JSON, which has to be UTF-8, so a file in another encoding is
    // refused and not altered.
    if (!is_valid_utf8(text)) convert_fail("CONVERT_FAILED", "stream did not contain valid UTF-8");
    result.markdown = std::move(text);
  } else if (pdf) {
    PdfTextOptions o;
    o.images_dir = staging.images();
    o.image_link_prefix = "images/";
    PdfTextOutput out;
    try {
      out = pdf_text_extract(input, o);
    } catch (const Error& e) {
      convert_fail("CONVERT_FAILED", e.message());
    }
    std::string reason;
    // Damaged encoding is tested first, so a document that is both garbled and empty is reported
    // as garbled.
    if (out.garbled)
      reason = "这份 PDF 的文字编码已损坏，直接提取只能得到乱码";
    else if (out.char_count == 0)
      reason = "这份 PDF 里没有可以直接提取的文字（多半是扫描件或图片）";
    if (!reason.empty()) {
      // A failed clean-up is only logged, so the caller still gets the real reason, that the PDF
      // has no usable text.
      if (auto failed = staging.remove())
        spdlog::warn("清理抽图目录失败（{}）: {}", staging.dir().string(), *failed);
      convert_fail("NO_USABLE_TEXT", reason + "。请改用「AI 识别」处理。");
    }
    result.markdown = std::move(out.body);
    // Prefers the page count of the source and uses the number of parsed pages when that is
    // absent.
    result.page_count = out.source_page_count.value_or(out.parsed_pages);
    result.image_count = out.image_count;
  } else {
    ConvertedDoc doc;
    try {
      doc = document_dispatch(input, kind);
    } catch (const Error& e) {
      convert_fail("CONVERT_FAILED", e.message());
    }
    // The folder for pictures is created only when the document has some.
    if (!doc.assets.empty()) {
      std::error_code ec;
      fs::create_directories(staging.images(), ec);
      if (ec) convert_fail("INTERNAL_ERROR", ec.message());
      for (const auto& a : doc.assets) {
        // Only the last component: an asset name never leaves the folder.
        std::string name = fs::path(a.name).filename().string();
        // A name ending in a slash has an empty last component, and "a/.." ends in "..". Neither
        // can name a file, so a fixed name is used.
        if (name.empty() || name == "." || name == "..") name = "image.bin";
        std::ofstream out(staging.images() / name, std::ios::binary);
        out.write(a.data.data(), static_cast<std::streamsize>(a.data.size()));
        out.close();
        if (!out) convert_fail("INTERNAL_ERROR", "写入图片失败: " + name);
      }
      result.image_count = doc.assets.size();
    }
    result.markdown = std::move(doc.markdown);
  }

  // Runs after every branch, so Markdown input is tidied too. PDF text gets the paper style and
  // the rest the default one.
  result.markdown =
      lint::lint_fix_safe(result.markdown, pdf ? lint::LintStyle::Paper : lint::LintStyle::Default);
  result.images = list_staged_images(staging.images());
  // The folder is kept, and its path reported, only when there are pictures to collect from it.
  // Without any, tmp_dir stays unset.
  if (!result.images.empty()) result.tmp_dir = utf8_lossy(staging.keep().string());
  result.elapsed_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
  return success_response(to_json(result));
}

}  // namespace

// Handles an address in two ways: a PDF behind it is extracted locally, and anything else is read
// as a web page. A missing url is returned as a shape refusal, while an empty one is thrown as an
// error.
Answer extract_url_route(const nlohmann::json& body, const Request&, ServiceState&) {
  if (!body.is_object()) return json_shape_refusal("invalid type: expected struct ExtractUrlRequest");
  auto given = body.find("url");
  if (given == body.end()) return json_shape_refusal("missing field `url`");
  if (!given->is_string()) return json_shape_refusal("url: invalid type, expected a string");
  const std::string url = given->get<std::string>();
  if (url.empty()) convert_fail("BAD_REQUEST", "缺少 url 字段");
  const auto start = Clock::now();
  const TaskHooks hooks = task_hooks();
  // Both hooks are tested before either is used, so a half-equipped service fails before any
  // fetching starts.
  if (!hooks.remote_pdf || !hooks.page_markdown) convert_fail("INTERNAL_ERROR", "网页提取没有装载");
  // No value means the address did not give a PDF. This call is outside the try blocks, so an
  // error from it passes on with its own code.
  const std::optional<FetchedPdf> pdf = hooks.remote_pdf(url);
  MarkdownResult result;
  if (!pdf) {
    try {
      result.markdown = hooks.page_markdown(url);
    } catch (const Error& e) {
      convert_fail("EXTRACT_FAILED", e.message());
    }
    result.elapsed_ms = ms_since(start);
    return success_response(to_json(result));
  }
  ExtractDir work = ExtractDir::create();
  PdfLocalRequest q;
  q.source = url;
  q.images_dir = work.images();
  q.image_link_prefix = "images/";
  // Tidying is requested from the extractor here, so this route does not run the lint step itself
  // as the file route does.
  q.lint_fix = true;
  PdfLocalOutcome out;
  try {
    out = pdf_local_extract(pdf->path, q);
  } catch (const Error& e) {
    convert_fail("EXTRACT_FAILED", e.message());
  }
  if (out.quality.garbled || out.quality.empty) {
    if (auto failed = work.remove()) spdlog::warn("清理抽图目录失败（{}）: {}", work.dir().string(), *failed);
    convert_fail(
        "NO_USABLE_TEXT",
        std::string(out.quality.garbled ? "这份 PDF 的文字编码已损坏，直接提取只能得到乱码"
                                        : "这份 PDF 里没有可以直接提取的文字（多半是扫描件或图片）") +
            "。可以把这份 PDF 下载下来，用「AI 识别」处理。");
  }
  result.markdown = std::move(out.markdown);
  result.page_count = out.pages;
  result.images = list_staged_images(work.images());
  if (!result.images.empty()) {
    // Counts the files actually found in the folder, so the number agrees with the list that is
    // returned.
    result.image_count = result.images.size();
    result.tmp_dir = utf8_lossy(work.keep().string());
  }
  result.elapsed_ms = ms_since(start);
  return success_response(to_json(result));
}

// Runs in two stages: without a permit it returns a request for one, and with a permit already
// recorded it converts at once. The elapsed time starts at the grant, so waiting is not counted.
Answer convert_route(const Request& r, ServiceState& s) {
  // A slow upload holds its permit while it arrives: a long wait says so.
  if (r.permit_waited > std::chrono::milliseconds(5000))
    spdlog::warn("convert: permit 等待 {}ms，可能存在慢上传占槽位", r.permit_waited.count());
  if (r.permit_at) return convert_with_permit(r, *r.permit_at);
  // Asks for one permit from the heavy pool and leaves the work to run once it is granted. The
  // lambda holds the request by reference, so the request must live until then.
  return AfterPermits{s.heavy.get(), 1, [&r] { return convert_with_permit(r, Clock::now()); }};
}

}  // namespace varo::serve
