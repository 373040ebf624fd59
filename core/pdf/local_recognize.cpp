/*
 * Turns a PDF into per-page Markdown with a renderer thread and a receiving loop joined by a
 * two-slot channel. Pages with their own text or a cached result are taken as they come; images go
 * to the engine one at a time and are saved at once, so an interrupted run can resume. Failures
 * inside the loop are recorded, not thrown, so that the renderer is joined and the engine hold
 * released before anything is reported. Long-document mode can be switched off midway and then
 * stays off for the remaining pages.
 */
#include "core/pdf/local_recognize.h"

#include <fmt/format.h>
#include <cstdio>
#include <set>
#include <thread>

#include "core/error/error.h"
#include "core/pdf/kestrel_client.h"
#include "core/pdf/local_ocr.h"
#include "core/pdf/ocr_segment_cache.h"
#include "core/work/console.h"
#include "core/work/notice.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

// The empty string counts as blank too.
bool local_recognize_blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

void warn(const std::string& text) { notice_warn(text); }

}  // namespace

std::string RecognizedNothing::message() const {
  return "本地识别了 " + std::to_string(pages) +
         " 页，一个字都没认出来，没有生成文件。可以再试一次；还是没有字的话，看看原件这几页是不是空白页或纯图"
         "片";
}

// Asks only for the file's size, so an oversized file is refused before it is read into memory. A
// file of exactly the limit passes.
void local_engine_size_check(const std::filesystem::path& input) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(input, ec);
  if (ec) throw Error("读 PDF 失败: " + ec.message());
  if (size > kLocalEngineMaxBytes) {
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.0f", double(size) / 1024 / 1024);
    throw Error(std::string("此 PDF 体积 ") + mb +
                "MB 超出本地引擎处理上限（500MB）。请改用云端识别（--engine cloud）。");
  }
}

// Between the bounds a fraction is cut off: 150.9 gives 150.
uint32_t local_ocr_dpi(const std::optional<double>& requested) {
  if (!requested) return 200;
  if (*requested < 73) return 72;
  if (*requested >= 400) return 400;
  return uint32_t(*requested);
}

LocalRecognizeResult pdf_recognize_local(const std::filesystem::path& input, const LocalRecognizeOptions& o) {
  local_engine_size_check(input);
  platform::Clock& clock = o.clock ? *o.clock : platform::system_clock();
  LocalRecognizeResult result;
  result.dpi = local_ocr_dpi(o.ocr_dpi);
  bool long_doc = o.long_doc;
  std::optional<std::string> model = o.model;

  std::optional<std::filesystem::path> key_dir;
  if (o.cache_dir) {
    auto root = *o.cache_dir / kOcrLocalRoot;
    ocr_cache_cleanup_expired(root, clock);
    try {
      // Model, resolution and long-document choice are part of the key, so changing one of them
      // looks for saved pages under another key.
      key_dir = root / ocr_cache_key_hex(ocr_local_key_params(model, result.dpi, long_doc), input);
    } catch (const Error&) {
      key_dir.reset();
    }
  }
  if (!key_dir) warn("拿不到缓存目录，本次识别进度不落盘：中途中断的话要从头识别");
  // Kept apart from key_dir: a failed write clears only this copy, and a full run can still
  // release the folder at the end.
  std::optional<std::filesystem::path> save_dir = key_dir;

  OcrRenderInput in;
  in.pdf = platform::read_file(input);
  in.pages = o.pages;
  in.cache = key_dir;
  in.dpi = float(result.dpi);
  in.mark_runs = long_doc;
  BoundedChannel<OcrPageMessage> channel(2);
  std::optional<uint64_t> rendered;
  std::optional<Error> render_error;
  bool render_crashed = false;
  // The thread works on in, channel and the result variables by reference. They must outlive it,
  // and the results are read only after the join.
  std::thread renderer([&] {
    try {
      rendered = render_pages_for_ocr(in, channel);
    } catch (const Error& e) {
      render_error = e;
    } catch (...) {
      // Reported as a crashed render below.
      render_crashed = true;
      // Without this the receiving loop would wait forever for a message or an end.
      channel.close_sender();
    }
  });
  // Whatever ends the receiving early, the renderer is told to stop and is
  // awaited before this frame goes.
  struct RendererJoin {
    BoundedChannel<OcrPageMessage>& channel;
    std::thread& thread;
    // Destroying a joinable std::thread terminates the process. The receiver is closed first
    // because the renderer may be blocked in send() on a full channel.
    ~RendererJoin() {
      if (!thread.joinable()) return;
      channel.close_receiver();
      thread.join();
    }
  } renderer_join{channel, renderer};

  std::string hold_url = engine_base(o.engine_url) + "/api/ocr/hold";
  // Created at the first image, so a run of only text and cached pages registers no hold.
  std::unique_ptr<OcrHoldKeeper> keeper;
  std::set<std::string> models;
  std::optional<Error> first_failure;
  std::optional<std::string> context;
  uint64_t long_pages = 0;
  uint64_t received = 0;
  // Progress counts messages received, not page numbers: with pages 3 and 4 selected, page 3
  // reports 1 of 2.
  auto chunk = [&](const char* kind, uint64_t total, std::string reason = {}, uint64_t elapsed = 0,
                   bool cached = false) {
    if (o.sink)
      o.sink(StageEvent::of_chunk(kind, "page", received, total, std::move(reason), elapsed, cached));
  };
  while (auto msg = channel.receive()) {
    ++received;
    if (msg->downgraded) result.downgraded_pages.push_back(msg->page);
    // Text pages are left out of recognized, so a document made only of them cannot end as
    // RecognizedNothing.
    if (auto* t = std::get_if<OcrPageText>(&msg->payload)) {
      chunk("chunk_started", msg->total);
      chunk("chunk_done", msg->total);
      result.pages.push_back({msg->page, t->text, true});
      continue;
    }
    if (auto* c = std::get_if<OcrPageCached>(&msg->payload)) {
      chunk("chunk_done", msg->total, {}, 0, true);
      // Restored pages count as recognized too; the blank check and the long-document result rely
      // on that.
      ++result.recognized, ++result.restored;
      if (c->meta.model) models.insert(*c->meta.model);
      if (c->meta.long_doc) ++long_pages;
      result.pages.push_back({msg->page, c->text, false});
      continue;
    }
    auto& image = std::get<OcrPageImage>(msg->payload);
    ++result.recognized;
    chunk("chunk_started", msg->total);
    const auto page_started = clock.steady_now();
    if (!keeper) {
      ocr_hold_register(hold_url, model, 300);
      keeper = std::make_unique<OcrHoldKeeper>(hold_url, model, std::chrono::seconds(60));
    }
    bool used_long = long_doc && image.in_run;
    OcrLocalResult reply;
    try {
      std::optional<OcrPageContext> ctx;
      if (used_long)
        ctx = OcrPageContext{image.run_index, image.run_len, image.run_index ? context : std::nullopt};
      try {
        reply = ocr_local_image(o.engine_url, image.png, model, ctx, clock);
      } catch (const Error& e) {
        // A page sent in plain mode has no fallback left. A long-mode page gets one plain retry,
        // and only a second failure ends the run.
        if (!used_long) throw;
        warn("第 " + std::to_string(msg->page) + " 页按长文档模式识别失败（" + e.alternate() +
             "），本份改为逐页识别");
        long_doc = false, used_long = false;
        reply = ocr_local_image(o.engine_url, image.png, model, std::nullopt, clock);
      }
    } catch (const std::exception& x) {
      const Error* known = dynamic_cast<const Error*>(&x);
      // Exceptions of other types are wrapped as Error, so they too carry the page number.
      Error cause = known ? *known : Error(x.what());
      first_failure = cause.with("此 PDF 第 " + std::to_string(msg->page) + " 页本地识别失败");
      chunk("chunk_failed", msg->total, first_failure->alternate());
      channel.close_receiver();
      break;
    }
    if (used_long) {
      if (reply.state) {
        ++long_pages;
        context = reply.state;
      } else {
        warn("当前识别模型不支持长文档模式，本份按逐页识别");
        long_doc = false, used_long = false;
      }
    }
    if (reply.model) models.insert(*reply.model);
    // A blank reply is not saved, so a rerun sends that page to the engine again.
    if (save_dir && !local_recognize_blank(reply.markdown)) {
      try {
        ocr_segment_write(*save_dir, msg->page, {reply.model, msg->downgraded, used_long}, reply.markdown);
      } catch (const std::exception& e) {
        warn(std::string("识别进度存不进缓存（") + e.what() +
             "），本次后面的页不再存；中途中断的话，没存下的页要重新识别");
        // Stops further attempts, so the warning appears once.
        save_dir.reset();
      }
    }
    chunk("chunk_done", msg->total, {},
          uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - page_started)
                       .count()));
    result.pages.push_back({msg->page, reply.markdown, false});
  }
  renderer.join();
  if (keeper) {
    // The keeper goes before the closing registration of 0 seconds is sent.
    keeper.reset();
    ocr_hold_register(hold_url, std::nullopt, 0);
  }
  if (render_crashed) throw Error("本地 PDF 渲染任务异常退出");
  if (first_failure) throw *first_failure;
  if (render_error) throw *render_error;

  bool all_blank = true;
  for (const auto& p : result.pages) all_blank = all_blank && local_recognize_blank(p.markdown);
  // all_blank also holds for an empty page list, hence the test on recognized. One text page with
  // words is enough to prevent this error.
  if (result.recognized > 0 && all_blank) throw Error::of(RecognizedNothing{result.recognized});

  if (result.restored > 0)
    console_line(fmt::format("  接着上次的进度：{} 页上次已识别过，直接取回",
                             static_cast<unsigned long long>(result.restored)));
  // Reached only on success. A selection keeps its saved pages, since a later run may want them.
  if (!o.pages && key_dir) ocr_cache_release(*key_dir);
  if (models.size() == 1) {
    result.model = *models.begin();
  } else if (models.size() > 1) {
    std::string joined;
    for (const auto& m : models) joined += (joined.empty() ? "" : " / ") + m;
    warn("本次识别中途换过模型（" + joined +
         "），产物不记录单一 model —— 横评请加 `--ocr-model <id>` 固定模型");
  }
  // Every recognised page, restored ones included, must have used long mode: one of two gives
  // false.
  result.long_doc = o.long_doc && result.recognized > 0 && long_pages == result.recognized;
  return result;
}

}  // namespace varo
