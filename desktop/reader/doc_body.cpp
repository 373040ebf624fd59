/*
 * Turns the bytes of a document file into the pieces the reader shows. Loading reads a bounded
 * number of bytes, repairs the UTF-8, splits off front matter, limits and trims the body, then
 * cuts it into segments and gathers its link definitions. The order matters: segment and
 * definition offsets count from the start of the trimmed body, not of the file. The segments touch
 * one another and together cover the whole body.
 */
#include "desktop/reader/doc_body.h"

#include <fstream>
#include <set>
#include <system_error>

#include "desktop/records/markdown_images.h"
#include "libs/textkit/utf8.h"

namespace fs = std::filesystem;

namespace varo_desktop::reader {
namespace {

// The length of the valid UTF-8 sequence at `i`; 0 when invalid, and
// `incomplete` set when it is only cut short by the end of the text.
size_t utf8_at(const std::string& s, size_t i, bool& incomplete) {
  const size_t n = textkit::utf8_char_at(s, i, textkit::kUtf8WellFormed).len;
  incomplete = !n && textkit::utf8_cut_short(s, i);
  return n;
}

// The end of the text counts as a boundary, so loops looking for one stop there.
bool is_char_start(const std::string& s, size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

std::string rtrim_ws(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' ||
                        s.back() == '\f' || s.back() == '\v'))
    s.pop_back();
  return s;
}

}  // namespace

std::string utf8_lossy(std::string bytes) {
  std::string out;
  out.reserve(bytes.size());
  bool all_valid = true;
  for (size_t i = 0; i < bytes.size();) {
    bool incomplete = false;
    size_t n = utf8_at(bytes, i, incomplete);
    if (n) {
      out.append(bytes, i, n);
      i += n;
      continue;
    }
    // A tail cut short is dropped only if all before it was valid. After an earlier error it
    // becomes U+FFFD like any other bad sequence.
    if (incomplete && all_valid) return out;  // only an unfinished last character
    all_valid = false;
    out += "\xEF\xBF\xBD";
    // Skip the maximal invalid run's first byte and its continuation bytes.
    ++i;
    while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

// [start, offset) is the open segment and count its length in characters, while the ranges are in
// bytes.
std::vector<Range> body_segments(const std::string& text) {
  std::vector<Range> segments;
  size_t start = 0, offset = 0, count = 0;
  char fence_char = 0;
  size_t fence_len = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    // Fences.
    size_t blanks = 0;
    while (at + blanks < end && text[at + blanks] == ' ') ++blanks;
    // Four or more leading spaces make indented code in Markdown, so such a line neither opens nor
    // closes a fence.
    if (blanks < 4 && at + blanks < end && (text[at + blanks] == '`' || text[at + blanks] == '~')) {
      char c = text[at + blanks];
      size_t run = 0;
      while (at + blanks + run < end && text[at + blanks + run] == c) ++run;
      if (run >= 3) {
        if (!fence_char) {
          fence_char = c;
          fence_len = run;
        } else if (c == fence_char && run >= fence_len) {
          // A closing fence may carry nothing but whitespace after its run, so "```cpp" inside an
          // open fence does not end it.
          bool rest_blank = true;
          for (size_t k = at + blanks + run; k < end; ++k)
            if (!std::isspace(static_cast<unsigned char>(text[k]))) rest_blank = false;
          if (rest_blank) fence_char = 0;
        }
      }
    }
    // Chunks of at most kSegmentMax characters.
    for (size_t p = at; p < end;) {
      size_t q = p, n = 0;
      while (q < end && n < kSegmentMax) {
        ++q;
        while (q < end && !is_char_start(text, q)) ++q;
        ++n;
      }
      // Closes before adding: with 20000 characters held, a line of 5000 starts a new segment. The
      // hard limit applies inside fences too.
      if (count > 0 && count + n > kSegmentMax) {
        segments.push_back({start, offset});
        start = offset;
        count = 0;
      }
      bool blank_chunk = true;
      for (size_t k = p; k < q; ++k)
        if (!std::isspace(static_cast<unsigned char>(text[k]))) blank_chunk = false;
      offset = q;
      count += n;
      // The blank line stays with the segment it closes.
      if (!fence_char && count > kSegmentSoft && blank_chunk) {
        segments.push_back({start, offset});
        start = offset;
        count = 0;
      }
      p = q;
    }
    at = end;
  }
  // Empty text still gets one range, {0, 0}, but a cut exactly at the end adds no empty segment.
  if (start < text.size() || segments.empty()) segments.push_back({start, text.size()});
  return segments;
}

DocBody doc_body_from_bytes(std::string bytes, size_t file_size) {
  DocBody body;
  body.truncated = bytes.size() < file_size;
  std::string all = utf8_lossy(std::move(bytes));

  // Front matter between two "---" lines.
  size_t body_start = 0;
  size_t first_nl = all.find('\n');
  auto line_is_rule = [&](size_t from, size_t to) { return rtrim_ws(all.substr(from, to - from)) == "---"; };
  if (line_is_rule(0, first_nl == std::string::npos ? all.size() : first_nl) &&
      first_nl != std::string::npos) {
    for (size_t at = first_nl + 1; at <= all.size();) {
      size_t nl = all.find('\n', at);
      size_t end = nl == std::string::npos ? all.size() : nl;
      if (line_is_rule(at, end)) {
        // Drops the line break before the closing rule. For "---\n---\n" at and first_nl + 1 are
        // both 4, so the front matter is empty and the length cannot go below zero.
        size_t fm_end = at > first_nl + 1 ? at - 1 : first_nl + 1;
        body.front_matter = all.substr(first_nl + 1, fm_end - (first_nl + 1));
        body_start = nl == std::string::npos ? all.size() : nl + 1;
        break;
      }
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
  }
  size_t body_end = all.size();
  // Without a closing rule body_start is still 0 and the opening "---" stays in the body. The
  // limit counts from after the front matter.
  if (all.size() - body_start > kBodyLimit) {
    body_end = body_start + kBodyLimit;
    while (body_end > body_start && !is_char_start(all, body_end)) --body_end;
    body.truncated = true;
  }
  size_t lead = body_start;
  while (lead < body_end && std::isspace(static_cast<unsigned char>(all[lead]))) ++lead;
  auto text = std::make_shared<std::string>(all.substr(lead, body_end - lead));
  body.segments = body_segments(*text);

  if (text->size() <= kDefinitionBodyLimit && text->find("]:") != std::string::npos) {
    auto defs = records::ref_definitions_collect(*text);
    std::vector<bool> last(defs.size(), false);
    std::set<std::string> later;
    // Going backwards, the first insertion of a label is its last definition in the text, and that
    // one is kept.
    for (size_t i = defs.size(); i-- > 0;) {
      last[i] = later.insert(defs[i].label).second;
    }
    for (size_t i = 0; i < defs.size(); ++i) {
      const auto& d = defs[i];
      bool gatherable = d.top_level || d.source.find('\n') == std::string::npos;
      if (last[i]) {
        // The 2 leaves room for the blank line between entries. A definition that does not fit is
        // skipped, but a shorter one after it may still go in.
        if (gatherable && body.ref_definitions.size() + d.source.size() <= kDefinitionsMax - 2) {
          if (!body.ref_definitions.empty()) body.ref_definitions += "\n\n";
          body.ref_definitions += d.source;
        }
      } else if (d.top_level) {
        body.superseded_definitions.push_back({d.start, d.end});
      }
    }
  }
  body.text = std::move(text);
  return body;
}

std::optional<DocBody> doc_body_load(const fs::path& path) {
  std::error_code ec;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  std::string bytes(std::min<uintmax_t>(size, kReadLimit), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  // Reading exactly the expected size does not set eof, so the second read below is the usual path
  // for files under the limit.
  if (bytes.size() == kReadLimit || size > kReadLimit) {
    // A file that grew while read still counts only its first bytes.
  } else if (!in.eof()) {
    // Read up to the limit in case the file grew since its size was taken.
    std::string more(kReadLimit - bytes.size(), '\0');
    in.read(more.data(), static_cast<std::streamsize>(more.size()));
    bytes.append(more, 0, static_cast<size_t>(in.gcount()));
  }
  // Passes the size taken before reading, so a file that shrank meanwhile is marked truncated.
  return doc_body_from_bytes(std::move(bytes), static_cast<size_t>(size));
}

}  // namespace varo_desktop::reader
