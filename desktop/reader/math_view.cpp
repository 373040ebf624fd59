#include "desktop/reader/math_view.h"

#include <algorithm>
#include <vector>

namespace varo_desktop::reader {

namespace {

std::string_view m_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The fence of a fenced code block opening or closing on this line.
std::string_view m_fence_of(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return {};
  size_t j = i;
  while (j < line.size() && line[j] == line[i]) ++j;
  return j - i >= 3 ? line.substr(i, j - i) : std::string_view();
}

size_t m_longest_run(std::string_view s, char c) {
  size_t best = 0, run = 0;
  for (char x : s) {
    run = x == c ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// A code span that shows `content` unchanged.
std::string m_code_span(std::string_view content) {
  std::string ticks(m_longest_run(content, '`') + 1, '`');
  bool pad = !content.empty() && (content.front() == '`' || content.back() == '`');
  std::string out = ticks;
  if (pad) out += ' ';
  out += content;
  if (pad) out += ' ';
  return out + ticks;
}

std::string m_code_block(const std::vector<std::string_view>& lines) {
  size_t ticks = 2;
  for (auto l : lines) ticks = std::max(ticks, m_longest_run(l, '`'));
  std::string fence(ticks + 1, '`');
  std::string out = fence + "\n";
  for (auto l : lines) out += std::string(l) + "\n";
  return out + fence;
}

bool m_digit(char c) { return c >= '0' && c <= '9'; }

// One line outside code blocks: its inline formulas become code spans;
// code spans and escaped dollars stay.
std::string m_inline_line(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      if (s[i + 1] == '(') {
        size_t end = s.find("\\)", i + 2);
        if (end != std::string_view::npos && end > i + 2) {
          out += m_code_span(s.substr(i, end + 2 - i));
          i = end + 2;
          continue;
        }
      }
      out += s.substr(i, 2);  // an escaped character stays escaped
      i += 2;
      continue;
    }
    if (c == '`') {
      size_t run = 0;
      while (i + run < s.size() && s[i + run] == '`') ++run;
      std::string ticks(run, '`');
      size_t end = s.find(ticks, i + run);
      // Only a run of the same length closes the span.
      while (end != std::string_view::npos && end + run < s.size() && s[end + run] == '`')
        end = s.find(ticks, end + run + 1);
      if (end == std::string_view::npos) {
        out += ticks;
        i += run;
        continue;
      }
      out += s.substr(i, end + run - i);
      i = end + run;
      continue;
    }
    if (c == '$' && i + 1 < s.size() && s[i + 1] != '$' && s[i + 1] != ' ' && s[i + 1] != '\t') {
      // The closing dollar: not after a blank or a backslash, not before a digit.
      size_t j = i + 1;
      size_t end = std::string_view::npos;
      while (j < s.size()) {
        if (s[j] == '\\') {
          j += 2;
          continue;
        }
        if (s[j] == '$') {
          if (s[j - 1] != ' ' && s[j - 1] != '\t' && !(j + 1 < s.size() && m_digit(s[j + 1]))) end = j;
          break;
        }
        ++j;
      }
      if (end != std::string_view::npos) {
        out += m_code_span(s.substr(i, end + 1 - i));
        i = end + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

std::string math_for_view(std::string_view md) {
  if (md.find('$') == std::string_view::npos && md.find('\\') == std::string_view::npos)
    return std::string(md);
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= md.size();) {
    size_t nl = md.find('\n', at);
    if (nl == std::string_view::npos) {
      lines.push_back(md.substr(at));
      break;
    }
    lines.push_back(md.substr(at, nl - at));
    at = nl + 1;
  }
  std::string out;
  auto emit = [&](std::string_view text, bool last) {
    out += text;
    if (!last) out += '\n';
  };
  std::string_view fence;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    std::string_view line = lines[i];
    if (!fence.empty()) {
      // Inside a code block until a fence of its kind, at least as long.
      auto f = m_fence_of(line);
      if (!f.empty() && f[0] == fence[0] && f.size() >= fence.size() && m_trim(line).size() == f.size())
        fence = {};
      emit(line, last);
      continue;
    }
    if (auto f = m_fence_of(line); !f.empty()) {
      fence = f;
      emit(line, last);
      continue;
    }
    // An indented code line stays as written.
    if (line.rfind("    ", 0) == 0 || line.rfind("\t", 0) == 0) {
      emit(line, last);
      continue;
    }
    std::string_view t = m_trim(line);
    for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"$$", "$$"}, {"\\[", "\\]"}}) {
      if (t.substr(0, open.size()) != open) continue;
      // On one line: $$ x $$.
      if (t.size() > open.size() + close.size() && t.substr(t.size() - close.size()) == close) {
        std::string_view inner = m_trim(t.substr(open.size(), t.size() - open.size() - close.size()));
        if (!inner.empty()) {
          emit(m_code_block({t}), last);
          line = {};
        }
        break;
      }
      if (t.size() != open.size() && t.find(close, open.size()) != std::string_view::npos) break;
      // Over several lines, up to the line that ends with the closing mark.
      size_t end = i + 1;
      while (end < lines.size()) {
        std::string_view e = m_trim(lines[end]);
        if (e.size() >= close.size() && e.substr(e.size() - close.size()) == close) break;
        ++end;
      }
      if (end >= lines.size()) break;  // never closed: left as written
      std::vector<std::string_view> block(lines.begin() + static_cast<std::ptrdiff_t>(i),
                                          lines.begin() + static_cast<std::ptrdiff_t>(end) + 1);
      for (auto& b : block) b = m_trim(b);
      const bool at_end = end + 1 == lines.size();
      emit(m_code_block(block), at_end);
      i = end;
      line = {};
      if (at_end) return out;
      break;
    }
    if (line.data() == nullptr) continue;
    emit(m_inline_line(line), last);
  }
  return out;
}

}  // namespace varo_desktop::reader
