/*
 * Builds each line whole and writes it with one call; the colour is reset right after the mark, so
 * the text itself keeps the console's own colour.
 */
#include "core/work/notice.h"
#include "core/work/console.h"

#include <string>

namespace varo {

namespace {
void marked(std::string_view mark, std::string_view text) {
  std::string line(mark);
  line += ' ';
  line += text;
  line += '\n';
  console_write(line);
}
}  // namespace

void notice_warn(std::string_view text) { marked("\x1b[33m⚠\x1b[0m", text); }
void notice_fail(std::string_view text) { marked("\x1b[31m✗\x1b[0m", text); }
void notice_attention(std::string_view text) { marked("\x1b[33m!\x1b[0m", text); }

}  // namespace varo
