// A curated topic as an e-book: a styled cover, one page per chapter with its
// Markdown rendered to XHTML, card references ([[名字]]) as highlighted
// marks, and an inline table of contents.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varo::knowledge {

struct ChapterContent {
  std::string title, markdown;
};

struct EpubRequest {
  std::string title;
  std::optional<std::string> subtitle;
  std::string author = "AI 策展";
  std::string language = "zh-CN";
  std::vector<ChapterContent> chapters;
};

// The request as the service receives it; throws Error when `title` or
// `chapters` is missing.
EpubRequest epub_request_parse(const std::string& json_text);

// The EPUB file's bytes; throws Error when the book cannot be built.
std::string curated_epub_build(const EpubRequest& request);

// The chapter body before rendering: every [[名字]] as a mark naming the card.
std::string entity_marks(const std::string& markdown);
// Markdown to XHTML: CommonMark with tables, footnotes and strikethrough,
// raw HTML passed through.
std::string markdown_to_xhtml(const std::string& markdown);

}  // namespace varo::knowledge
