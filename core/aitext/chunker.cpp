/*
 * Splits a text into pieces of at most a given number of characters, trying the coarsest break
 * first. paragraph_chunks gathers paragraphs in one buffer, goes down to lines when a paragraph
 * alone is over the limit, and cuts a line by characters when that is over too. Pieces of such a
 * line go straight to the result, so the buffer is flushed before them to keep the text order.
 */
#include "core/aitext/chunker.h"

#include "core/aitext/text_units.h"

namespace varo::aitext {

namespace {

std::vector<std::string_view> split_on(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(sep, from);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(from));
      return parts;
    }
    parts.push_back(text.substr(from, at - from));
    from = at + sep.size();
  }
}

bool cut_after(char32_t c) {
  return c == U' ' || c == U'!' || c == U'.' || c == U'?' || c == U'。' || c == U'！' || c == U'？';
}

}  // namespace

std::vector<std::string> paragraph_chunks(std::string_view text, uint64_t limit) {
  std::vector<std::string> out;
  if (limit == 0) limit = 1;
  std::string cur;
  uint64_t cur_chars = 0;
  auto flush = [&] {
    if (!cur.empty()) out.push_back(std::move(cur));
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    cur.clear();
    cur_chars = 0;
  };
  for (std::string_view para : split_on(text, "\n\n")) {
    const uint64_t cp = char_count(para);
    if (cp <= limit) {
      // The 2 stands for the "\n\n" that would join the paragraph to the buffer.
      if (cp + cur_chars + 2 > limit) {
        flush();
      } else if (!cur.empty()) {
        cur += "\n\n";
        cur_chars += 2;
      }
      cur += para;
      cur_chars += cp;
      continue;
    }
    flush();
    for (std::string_view line : split_on(para, "\n")) {
      const uint64_t cs = char_count(line);
      if (cs <= limit) {
        if (cs + cur_chars + 1 > limit) {
          flush();
        } else if (!cur.empty()) {
          cur += "\n";
          cur_chars += 1;
        }
        cur += line;
        cur_chars += cs;
        continue;
      }
      flush();
      const std::u32string chars = to_chars(line);
      size_t m = 0;
      while (m < chars.size()) {
        if (m + limit >= chars.size()) {
          out.push_back(from_chars(std::u32string_view(chars).substr(m)));
          break;
        }
        size_t e = m + limit, cut = e;
        // Looks back through the second half of the window: with limit 10 a piece gets 6 to 10
        // characters. With no break there, cut stays at e and the line is cut at the limit.
        for (size_t t = e; t > m + limit / 2; --t)
          if (cut_after(chars[t - 1])) {
            cut = t;
            break;
          }
        out.push_back(from_chars(std::u32string_view(chars).substr(m, cut - m)));
        m = cut;
      }
    }
  }
  flush();
  return out;
}

std::vector<std::string> text_chunks_4000(std::string_view text) { return paragraph_chunks(text, 4000); }

}  // namespace varo::aitext
