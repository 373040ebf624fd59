// The document converter: the format dispatcher run on a worker thread, the
// Markdown lint pass, one progress step with a short summary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert/document_dispatch.h"
#include "core/convert/front_matter.h"
#include "core/input/input_kind.h"

namespace platform {
class Clock;
}

namespace varo {

// Receiver of a conversion's progress; called from the thread that waits on
// the conversion.
class ConvertProgress {
 public:
  virtual ~ConvertProgress() = default;
  virtual void step_start(std::string_view label) = 0;
  virtual void step_message(std::string_view label, std::string_view text) = 0;
};

struct DocumentConvertOptions {
  // Lint profile (0 to 5) handed to the lint pass.
  std::uint8_t lint_profile = 0;
  // The Markdown lint pass: (text, profile, format) -> fixed text; the
  // format ("csv", "docx"...) tells data tables from prose. Without one the
  // text is left as the dispatcher wrote it.
  std::function<std::string(std::string, std::uint8_t, std::string_view)> lint;
  // Stamps the front matter; the real clock when null.
  const platform::Clock* clock = nullptr;
  // The dispatcher to run; document_dispatch when empty.
  std::function<ConvertedDoc(const std::filesystem::path&, InputKind, const platform::Clock*)> dispatch;
};

struct DocumentConverterOutput {
  DocFrontMatter front_matter;
  std::string markdown;  // front matter block included
  std::vector<DocAsset> assets;
  std::vector<std::string> warnings;  // as ConvertedDoc's
};

// Converter identity as the conversion pipeline asks for it.
inline constexpr std::string_view kDocumentConverterName = "document";
// True for the document kinds: values 3 to 10, 12 to 41 and 43 to 47.
bool document_converter_accepts(InputKind kind);

// Step label of the progress events.
inline constexpr std::string_view kConvertDocumentStep = "转换文档";

// Starts the conversion on a worker thread. The returned future yields the
// output, or throws varo::Error: the dispatcher's error, or "文档转换线程异常:
// {}" when the worker ended abnormally. The lint pass and the progress events
// run on the thread that waits on the future.
std::future<DocumentConverterOutput> convert_document(std::filesystem::path path, InputKind kind,
                                                      DocumentConvertOptions options,
                                                      ConvertProgress* progress);

// Number of characters (code points) of a UTF-8 text.
std::uint64_t utf8_char_count(std::string_view text);

}  // namespace varo
