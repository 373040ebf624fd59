#include "core/convert/convert_document.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "core/convert/document_dispatch.h"
#include "core/convert/front_matter.h"
#include "core/exec/executor.h"
#include "core/items/text_util.h"
#include "core/work/cancel.h"

namespace varo {

bool document_converter_accepts(InputKind kind) {
  const auto v = static_cast<unsigned>(kind.code);
  return (v >= 3 && v <= 10) || (v >= 12 && v <= 41) || (v >= 43 && v <= 47);
}

std::uint64_t utf8_char_count(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::future<DocumentConverterOutput> convert_document(std::filesystem::path path, InputKind kind,
                                                      DocumentConvertOptions options,
                                                      ConvertProgress* progress) {
  if (progress) progress->step_start(kConvertDocumentStep);
  // The flavour byte matters only for audio and subtitles.
  if (kind.code != InputKindCode::Audio && kind.code != InputKindCode::Subtitle) kind.format = 0;

  auto dispatch = options.dispatch ? options.dispatch
                                   : [](const std::filesystem::path& p, InputKind k,
                                        const platform::Clock* c) { return document_dispatch(p, k, c); };
  // On the process's pool when a worker is idle, else on its waiter, which waits for it at once: a
  // batch of a thousand documents started a thread for each, and a single conversion started one
  // only to wait for it. The work owns its copy of the path, and a dropped result still
  // waits for it; nothing outlives its owner.
  struct Work {
    std::optional<Executor::Task<ConvertedDoc>> task;
    explicit Work(Executor::Task<ConvertedDoc> t) : task(std::move(t)) {}
    Work(Work&& o) noexcept : task(std::exchange(o.task, std::nullopt)) {}
    Work(const Work&) = delete;
    ConvertedDoc get() { return std::exchange(task, std::nullopt)->get(); }
    ~Work() {
      if (!task) return;
      try {
        task->get();
      } catch (...) {
        // A destructor waits for its task only; the caller has its own error already.
      }
    }
  };
  Work worker(Executor::shared().offer(
      [dispatch, path, kind, clock = options.clock, token = cancel_token_current()]() -> ConvertedDoc {
        // The worker stops with the attempt that started it.
        CancelScope scope(token);
        try {
          return dispatch(path, kind, clock);
        } catch (const Error&) {
          throw;
        } catch (const std::exception& e) {
          throw Error(fmt::format("文档转换线程异常: {}", e.what()));
        } catch (...) {
          throw Error("文档转换线程异常: 未知异常");
        }
      }));

  return std::async(
      std::launch::deferred,
      [worker = std::move(worker), options = std::move(options), path,
       progress]() mutable -> DocumentConverterOutput {
        ConvertedDoc doc = worker.get();
        cancel_point();
        // A reader that found nothing (a damaged file its parser recovered
        // into no content, a page whose only picture nothing shows) has not
        // converted the document: saying "saved" over an empty note hides it.
        if (items::trim_ws(front_matter_body(doc.markdown)).empty())
          throw document_error(fmt::format("转换结果是空的：这份 {} 里没有读出文字、表格或图片，没有保存",
                                           doc.format.empty() ? "文档" : doc.format));
        std::string markdown = options.lint
                                   ? options.lint(std::move(doc.markdown), options.lint_profile, doc.format)
                                   : std::move(doc.markdown);
        const std::uint64_t chars = utf8_char_count(markdown);
        if (progress)
          progress->step_message(kConvertDocumentStep, fmt::format("{}，{} 字符", doc.format, chars));

        DocumentConverterOutput out;
        out.front_matter.title = doc.title;
        out.front_matter.source_file = path.string();
        out.front_matter.authors = std::move(doc.authors);
        out.front_matter.year = doc.year;
        out.front_matter.source = "document";
        out.front_matter.engine = "local";
        out.front_matter.format = doc.format;
        out.front_matter.text_length = markdown.size();
        out.markdown = std::move(markdown);
        out.assets = std::move(doc.assets);
        out.warnings = std::move(doc.warnings);
        return out;
      });
}

}  // namespace varo
