/*
 * Runs one document through the converter and hands back its Markdown, images and character count.
 * `document_convert` passes the converter a lint callback and a progress object, waits for the
 * result, prints the warnings to stderr and moves the texts and image data into its own output
 * type.
 */
#include "cli/convert/document_task.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdio>

#include "core/convert/convert_document.h"
#include "core/lint/lint.h"
#include "libs/platform/terminal.h"

namespace varo::cli::convert {

namespace {

// The step and its summary go to the log; the lane's own lines tell the
// user what landed.
class LoggedProgress : public ConvertProgress {
 public:
  explicit LoggedProgress(std::string input) : input_(std::move(input)) {}
  void step_start(std::string_view label) override { spdlog::debug("{}: {}", input_, label); }
  void step_message(std::string_view label, std::string_view text) override {
    spdlog::debug("{}: {}：{}", input_, label, text);
  }

 private:
  std::string input_;
};

}  // namespace

ConvertedDocument document_convert(const ConvertContext& ctx) {
  InputKind kind{static_cast<InputKindCode>(ctx.kind), ctx.sub_kind};
  DocumentConvertOptions options;
  options.lint = [](std::string text, std::uint8_t profile, std::string_view format) {
    // The check comes before the cast, so a profile number above `Paper` falls back to `Default`
    // instead of becoming an enum value the lint does not know.
    const auto style = profile <= static_cast<std::uint8_t>(lint::LintStyle::Paper)
                           ? static_cast<lint::LintStyle>(profile)
                           : lint::LintStyle::Default;
    return lint::lint_fix_safe(text, style, {.data_tables = lint::lint_data_format(format)});
  };
  LoggedProgress progress(ctx.label.empty() ? ctx.input.string() : ctx.label);
  // The converter gets a bare pointer to `progress`; waiting with `get()` here keeps that local
  // alive while the conversion runs.
  DocumentConverterOutput doc = convert_document(ctx.input, kind, std::move(options), &progress).get();
  // The warning sign is yellow where the terminal takes colours.
  for (const auto& w : doc.warnings)
    std::fputs(
        fmt::format("{} {}\n", platform::colors_enabled(platform::Stream::Err) ? "\x1b[33m⚠\x1b[0m" : "⚠", w)
            .c_str(),
        stderr);
  ConvertedDocument out;
  out.markdown = std::move(doc.markdown);
  for (auto& a : doc.assets) out.images.push_back({std::move(a.name), std::move(a.data)});
  out.outcome.char_count = utf8_char_count(out.markdown);
  return out;
}

}  // namespace varo::cli::convert
