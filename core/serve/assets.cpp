/*
 * Turns a posted list of assets into a stream of JSON lines. assets_read checks the whole list
 * before any work starts, then process_assets_route answers with a producer that handles the
 * assets in parallel. For a PDF, process_pdf checks robots rules, waits for the host's slot,
 * downloads under a size limit, converts under the shared heavy gate and copies the pictures to a
 * folder of this process. It either returns the item or throws, and the producer turns a throw
 * into an error line, so one bad asset does not stop the others.
 */
#include "core/serve/assets.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/aitext/runs.h"
#include "core/error/error.h"
#include "core/listpage/site.h"
#include "core/pdf/local.h"
#include "core/serve/envelope.h"
#include "core/serve/staging.h"
#include "core/text/utf8.h"
#include "core/web/fetch_send.h"
#include "core/web/host_pace.h"
#include "core/web/page_text.h"
#include "core/web/robots.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::serve {
namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace {

// When set, context is an object with an authors array: assets_read refuses anything else, and the
// metadata code relies on that when it looks up keys.
struct Asset {
  std::string url;
  std::string kind;
  std::optional<json> context;
};

// dump() without an indent escapes line breaks inside strings, so one event stays on one line, as
// the format requires.
std::string line(const ojson& event) { return event.dump() + "\n"; }

// Where the pictures of this process's conversions are delivered.
fs::path delivery_folder() {
  return staging_root() / "ready" / "assets" / ("pdf-" + std::to_string(platform::current_pid()));
}

// A key that is missing or holds something other than a string reads as absent, which ends up as
// null in the metadata.
std::optional<std::string> text_of(const std::optional<json>& c, const char* key) {
  if (!c || !c->contains(key) || !(*c)[key].is_string()) return std::nullopt;
  return (*c)[key].get<std::string>();
}

// The whole work of one PDF asset: its "item" line, or throws the reason.
ojson process_pdf(const Asset& a, ServiceState& s) {
  platform::Clock& clock = platform::system_clock();
  const std::string& ua = listpage::crawler_user_agent();
  FetchContext robots_context = fetch_context_new(1, s.allow_loopback_fetch);
  robots_check(
      a.url, ua, [&](const std::string& r) { return fetch_text(robots_context, r, ua).text; }, clock);
  host_slot_wait_url(a.url, clock);

  platform::TempDir dir(fs::path{}, ".tmp");
  const fs::path file = dir.path() / "download.pdf";
  std::ofstream out(file, std::ios::binary);
  // These two record why a transfer was stopped, so that the catch below can replace the general
  // fetch error with one that names the limit.
  std::optional<int64_t> announced_over;
  bool stream_over = false;
  uint64_t received = 0;
  FetchContext context = fetch_context_new(0, s.allow_loopback_fetch);
  auto sink_into = [&](HopOptions& o) {
    o.body_cap = kAssetDownloadLimit;
    o.body_start = [&](int64_t length, const std::string&) {
      // Compared as signed, so a negative length passes here and is left to the byte count in
      // body_sink. A file of exactly the limit is accepted.
      if (length > static_cast<int64_t>(kAssetDownloadLimit)) announced_over = length;
      return !announced_over;
    };
    o.body_sink = [&](const char* data, size_t size) {
      // Counted before writing, so the block that crosses the limit does not reach the file.
      received += size;
      if (received > kAssetDownloadLimit) {
        stream_over = true;
        return false;
      }
      out.write(data, static_cast<std::streamsize>(size));
      // A failed write, such as on a full disk, also asks for the transfer to stop.
      return static_cast<bool>(out);
    };
  };
  sink_into(context.primary);
  if (context.fallback) sink_into(*context.fallback);
  context.total_timeout = std::chrono::minutes(30);
  context.attempt_timeout = std::chrono::minutes(10);
  // Whole MiB, rounded down: the limit shows as 500 and a length of 600000000 as 572.
  const auto mib = [](uint64_t b) { return b / 1048576; };
  try {
    fetch_send(clock.steady_now() + context.total_timeout, context, a.url, "*/*", ua);
  } catch (const Error& e) {
    if (announced_over)
      throw Error(fmt::format("文件过大（{}MB > {}MB 上限）: {}", mib(static_cast<uint64_t>(*announced_over)),
                              mib(kAssetDownloadLimit), a.url));
    if (stream_over)
      throw Error(fmt::format("下载流超过 {}MB 上限（服务端 Content-Length 缺失或伪报）: {}",
                              mib(kAssetDownloadLimit), a.url));
    throw;
  }
  // Closing flushes the last buffered bytes, so the stream is tested after it. The file must be
  // complete before the converter opens it.
  out.close();
  if (!out) throw Error("写入下载文件失败: " + file.string());

  PdfLocalRequest q;
  q.source = a.url;
  q.images_dir = dir.path() / "images";
  q.image_link_prefix = "images/";
  q.lint_fix = true;
  PdfLocalOutcome r;
  {
    // The permit covers the conversion alone: the inner block ends the hold before pictures are
    // copied, and slow downloads do not occupy the gate.
    Gate::Hold permit(*s.heavy, 1);
    r = pdf_local_extract(file, q);
  }
  if (r.quality.garbled || r.quality.empty)
    throw Error(fmt::format("{}，已跳过入库：{}",
                            r.quality.garbled ? "这份 PDF 的文字编码已损坏，直接提取只能得到乱码"
                                              : "这份 PDF 里没有可以直接提取的文字（多半是扫描件或图片）",
                            a.url));

  // Pictures are delivered where the caller can take them; a copy that fails is left out.
  ojson images = ojson::array();
  // The error_code overloads keep a failed folder or copy step from throwing, so the item still
  // goes out with the pictures that worked.
  std::error_code ec;
  if (fs::is_directory(dir.path() / "images", ec)) {
    const fs::path to = delivery_folder();
    fs::create_directories(to, ec);
    for (const auto& f : list_staged_images(dir.path() / "images")) {
      const fs::path from(f.path);
      const fs::path dest = to / from.filename();
      std::error_code cec;
      fs::copy_file(from, dest, fs::copy_options::overwrite_existing, cec);
      if (cec) continue;
      const auto size = fs::file_size(dest, cec);
      if (cec) continue;
      // The name carries the same "images/" prefix as the links in the markdown, so a reader can
      // match a link to the delivered path. utf8_lossy is there because dump() throws on invalid
      // UTF-8.
      images.push_back({{"name", "images/" + utf8_lossy(from.filename().string())},
                        {"path", utf8_lossy(dest.string())},
                        {"size", static_cast<uint64_t>(size)}});
    }
  }
  ojson meta;
  meta["title"] = text_of(a.context, "title") ? ojson(*text_of(a.context, "title")) : ojson(nullptr);
  // The round trip through text converts the json value to the ordered type used for output.
  meta["authors"] = a.context && a.context->contains("authors") ? ojson::parse((*a.context)["authors"].dump())
                                                                : ojson::array();
  meta["journal"] = text_of(a.context, "journal") ? ojson(*text_of(a.context, "journal")) : ojson(nullptr);
  // A year given as a string, such as "2020", becomes null.
  meta["year"] = a.context && a.context->contains("year") && (*a.context)["year"].is_number_integer()
                     ? ojson((*a.context)["year"].get<int64_t>())
                     : ojson(nullptr);
  meta["doi"] = text_of(a.context, "doi") ? ojson(*text_of(a.context, "doi")) : ojson(nullptr);
  meta["page_count"] = r.pages;
  meta["char_count"] = r.char_count;
  ojson item;
  item["type"] = "item";
  item["url"] = a.url;
  item["markdown"] = r.markdown;
  item["metadata"] = std::move(meta);
  if (!images.empty()) item["images"] = std::move(images);
  return item;
}

// Returns the refusal for the first bad entry, or nullopt when all are well formed. The kind is
// not judged here, and a null context counts as none.
std::optional<Response> assets_read(const json& body, std::vector<Asset>& out) {
  if (!body.is_object() || !body.contains("resources") || !body["resources"].is_array())
    return json_shape_refusal("missing field `resources`");
  for (const auto& r : body["resources"]) {
    if (!r.is_object() || !r.contains("url") || !r["url"].is_string() || !r.contains("kind") ||
        !r["kind"].is_string())
      return json_shape_refusal("resources: every asset needs `url` and `kind` strings");
    Asset a{r["url"].get<std::string>(), r["kind"].get<std::string>(), std::nullopt};
    if (r.contains("context") && !r["context"].is_null()) {
      const json& c = r["context"];
      if (!c.is_object() || !c.contains("authors") || !c["authors"].is_array())
        return json_shape_refusal("resources: a context needs `authors`");
      a.context = c;
    }
    out.push_back(std::move(a));
  }
  return std::nullopt;
}

}  // namespace

Answer process_assets_route(const json& body, const Request&, ServiceState& s) {
  // Shared so that the producer keeps the list alive after this function has returned.
  auto assets = std::make_shared<std::vector<Asset>>();
  if (auto refused = assets_read(body, *assets)) return std::move(*refused);
  Response r{200, "application/x-ndjson", {}, {}, {}};
  // The lines go out as they are made; a reader that left does not stop
  // the work (every asset is still processed and its pictures delivered).
  r.produce = [assets, &s](BodyStream& out) {
    std::atomic<uint64_t> done{0}, failed{0};
    auto send = [&](const ojson& e) { out.push(line(e)); };
    aitext::run_parallel(assets->size(), kAssetsInFlight, [&](uint64_t i) {
      const Asset& a = (*assets)[i];
      // Other kinds are counted without a line of their own, so the next progress line can jump by
      // more than one.
      if (a.kind != "pdf") {
        ++done;
        return;
      }
      try {
        send(process_pdf(a, s));
      } catch (const Error& e) {
        ++failed;
        send(ojson{{"type", "error"}, {"url", a.url}, {"message", e.message()}});
      } catch (const std::exception& e) {
        ++failed;
        send(ojson{{"type", "error"}, {"url", a.url}, {"message", e.what()}});
      }
      // The value is taken at the increment, since other workers may move done on before the line
      // is sent. Progress lines from different workers can therefore arrive out of order.
      const uint64_t completed = ++done;
      send(ojson{{"type", "progress"}, {"completed", completed}, {"total", assets->size()}});
    });
    ojson stats;
    stats["total"] = assets->size();
    // done includes failures and skipped kinds: one skipped asset, one converted and one failed
    // give total 3, completed 2, failed 1.
    stats["completed"] = done - failed;
    stats["failed"] = failed.load();
    send(ojson{{"type", "done"}, {"stats", stats}});
  };
  return r;
}

}  // namespace varo::serve
