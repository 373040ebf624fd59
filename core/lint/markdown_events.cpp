/*
 * Runs md4c over a text and gathers, in one pass, the indented code ranges, the protected
 * fragments and whether the text ends in closing emphasis. The parser calls the callbacks in
 * document order, and they share one Walk through the user pointer. Each public function does a
 * full parse of its own and returns one part of that Walk.
 */
#include "core/lint/markdown_events.h"

#include <md4c.h>

#include <algorithm>

namespace varo::lint {
namespace {

// The span callbacks depend on these: without the strikethrough flag md4c never reports
// MD_SPAN_DEL.
constexpr unsigned kFlags =
    MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_LATEXMATHSPANS;

std::string attribute_text(const MD_ATTRIBUTE& a) {
  return a.text ? std::string(a.text, a.size) : std::string();
}

// Holds a view of the document, so the text must outlive the parse.
struct Walk {
  std::string_view doc;
  // indented code ranges
  std::vector<std::pair<size_t, size_t>> ranges;
  bool in_indented = false;
  // Start values for the min and max in text(); npos also means that no piece has been seen yet.
  size_t block_start = std::string_view::npos, block_end = 0;
  // fragments
  std::vector<std::string> fragments;
  int code_blocks = 0;
  int code_spans = 0;
  std::string block_text, span_text;
  // closing markup
  bool markup_last = false;

  // md4c may pass text from its own buffers, such as line ends in code blocks, and such a pointer
  // has no offset in the document.
  bool in_doc(const MD_CHAR* p, MD_SIZE n) const {
    return p >= doc.data() && p + n <= doc.data() + doc.size();
  }
};

int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto* w = static_cast<Walk*>(user);
  if (type == MD_BLOCK_CODE) {
    auto* d = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
    ++w->code_blocks;
    w->block_text.clear();
    // md4c gives a fence character of 0 for indented code.
    w->in_indented = d->fence_char == 0;
    w->block_start = std::string_view::npos;
    w->block_end = 0;
  }
  return 0;
}

int leave_block(MD_BLOCKTYPE type, void*, void* user) {
  auto* w = static_cast<Walk*>(user);
  if (type == MD_BLOCK_CODE) {
    --w->code_blocks;
    w->fragments.push_back("block:" + w->block_text);
    if (w->in_indented && w->block_start != std::string_view::npos)
      w->ranges.emplace_back(w->block_start, w->block_end);
    w->in_indented = false;
  }
  return 0;
}

int enter_span(MD_SPANTYPE type, void* detail, void* user) {
  auto* w = static_cast<Walk*>(user);
  if (type == MD_SPAN_A)
    w->fragments.push_back("link:" + attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href));
  if (type == MD_SPAN_IMG)
    w->fragments.push_back("image:" + attribute_text(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src));
  if (type == MD_SPAN_CODE) {
    ++w->code_spans;
    w->span_text.clear();
  }
  w->markup_last = false;
  return 0;
}

int leave_span(MD_SPANTYPE type, void*, void* user) {
  auto* w = static_cast<Walk*>(user);
  if (type == MD_SPAN_CODE) {
    --w->code_spans;
    w->fragments.push_back("code:" + w->span_text);
  }
  // Closing a link or code span resets the flag, so only emphasis, strong and strikethrough count.
  w->markup_last = type == MD_SPAN_EM || type == MD_SPAN_STRONG || type == MD_SPAN_DEL;
  return 0;
}

int text(MD_TEXTTYPE, const MD_CHAR* p, MD_SIZE n, void* user) {
  auto* w = static_cast<Walk*>(user);
  if (w->code_blocks > 0) {
    w->block_text.append(p, n);
    if (w->in_indented && w->in_doc(p, n)) {
      size_t off = size_t(p - w->doc.data());
      w->block_start = std::min(w->block_start, off);
      w->block_end = std::max(w->block_end, off + n);
    }
  } else if (w->code_spans > 0) {
    w->span_text.append(p, n);
  }
  // Text after the close clears the flag: "*a*" ends true, "*a*b" ends false. Closing the
  // surrounding block leaves it alone.
  if (n > 0) w->markup_last = false;
  return 0;
}

Walk walk(std::string_view doc) {
  Walk w;
  w.doc = doc;
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = kFlags;
  parser.enter_block = enter_block;
  parser.leave_block = leave_block;
  parser.enter_span = enter_span;
  parser.leave_span = leave_span;
  parser.text = text;
  md_parse(doc.data(), MD_SIZE(doc.size()), &parser, &w);
  return w;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> indented_code_ranges(std::string_view text) {
  return walk(text).ranges;
}

std::vector<std::string> protected_fragments(std::string_view text) { return walk(text).fragments; }

bool ends_with_closing_markup(std::string_view line) { return walk(line).markup_last; }

}  // namespace varo::lint
