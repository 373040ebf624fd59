/*
 * Rewrites classic cross-reference entries whose generation field is not five digits wide into the
 * fixed 20-byte form. The search runs backwards from the end of the file for a usable startxref,
 * scan_table then walks the table it points to and collects replacements, and these are spliced
 * into a copy. The input is never modified, and an empty result means that no repaired copy was
 * made, whether the table was malformed, already had five-digit generations or was not found.
 */
#include "libs/strata/xref_repair.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace strata {
namespace {

bool ws(char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
bool delim(char c) {
  return ws(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
         c == ']' || c == '{' || c == '}';
}
bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to 19 digits.
std::optional<uint64_t> number(std::string_view d, size_t& i) {
  size_t s = i;
  uint64_t v = 0;
  while (i < d.size() && digit(d[i])) {
    // Nineteen digits stay below 10^19, which fits in 64 bits, so v cannot overflow; a twentieth
    // digit makes the read fail.
    if (i - s >= 19) return std::nullopt;
    v = v * 10 + uint64_t(d[i] - '0');
    ++i;
  }
  if (i == s) return std::nullopt;
  return v;
}
void skip_ws(std::string_view d, size_t& i) {
  while (i < d.size() && ws(d[i])) ++i;
}
bool eol(std::string_view d, size_t& i) {
  // CRLF is tried first so that it counts as one line end, not two.
  if (i + 1 < d.size() && d[i] == '\r' && d[i + 1] == '\n') return i += 2, true;
  if (i < d.size() && (d[i] == '\r' || d[i] == '\n')) return ++i, true;
  return false;
}

// "n g obj" at i: answers (n, g).
std::optional<std::pair<uint64_t, uint64_t>> object_header(std::string_view d, size_t i) {
  // i is a copy, so looking at a header elsewhere leaves the caller's position alone.
  skip_ws(d, i);
  auto n = number(d, i);
  if (!n || i >= d.size() || !ws(d[i])) return std::nullopt;
  skip_ws(d, i);
  auto g = number(d, i);
  if (!g || i >= d.size() || !ws(d[i])) return std::nullopt;
  skip_ws(d, i);
  if (d.substr(i, 3) != "obj") return std::nullopt;
  return std::make_pair(*n, *g);
}

// Replaces bytes [start, end) of the input with text. Fixes are collected in ascending,
// non-overlapping order, which the single-pass splice relies on.
struct Fix {
  size_t start, end;
  std::string text;
};

// Scans the classic table at `off`. 0 = not a table here, 1 = repaired or
// clean result in `fixes`, -1 = malformed.
int scan_table(std::string_view d, size_t off, std::vector<Fix>& fixes) {
  size_t i = off;
  if (d.substr(i, 4) != "xref" || i + 4 >= d.size() || !ws(d[i + 4])) return 0;
  i += 4;
  while (true) {
    skip_ws(d, i);
    if (d.substr(i, 7) == "trailer") return 1;
    auto first = number(d, i);
    if (!first || i >= d.size() || d[i] != ' ') return -1;
    ++i;
    auto n = number(d, i);
    if (!n) return -1;
    while (i < d.size() && (d[i] == ' ' || d[i] == '\t')) ++i;
    if (!eol(d, i)) return -1;
    for (uint64_t k = 0; k < *n; ++k) {
      size_t start = i;
      // Also bounds the loop: a huge count in the subsection header fails here once the data runs
      // out.
      if (i + 10 > d.size()) return -1;
      for (size_t j = 0; j < 10; ++j)
        if (!digit(d[i + j])) return -1;
      std::string_view offset_digits = d.substr(i, 10);
      i += 10;
      if (i >= d.size() || d[i] != ' ') return -1;
      ++i;
      size_t gs = i;
      while (i < d.size() && digit(d[i])) ++i;
      size_t glen = i - gs;
      if (glen == 0 || i >= d.size() || d[i] != ' ') return -1;
      ++i;
      if (i >= d.size() || (d[i] != 'n' && d[i] != 'f')) return -1;
      char kind = d[i++];
      std::string ending;
      if (i + 1 < d.size() &&
          ((d[i] == '\r' && d[i + 1] == '\n') || (d[i] == ' ' && (d[i + 1] == '\n' || d[i + 1] == '\r')))) {
        ending = std::string(d.substr(i, 2));
        i += 2;
      } else if (i < d.size() && (d[i] == '\r' || d[i] == '\n')) {
        ending = std::string(1, d[i]);
        ++i;
      } else {
        return -1;
      }
      if (glen == 5) continue;
      // Exactly ten checked digits, so stoull can neither throw nor overflow.
      uint64_t obj_off = std::stoull(std::string(offset_digits));
      uint64_t gen = 0;
      if (obj_off < d.size()) {
        auto h = object_header(d, size_t(obj_off));
        // The generation comes from the object's own header, and only if its number matches this
        // entry. For object 7 at offset 123, "7 2 obj" there yields 2; a mismatch or a value too
        // large for the field yields 0.
        if (h && h->first == *first + k) gen = h->second >= 65536 ? 0 : h->second;
      }
      std::string out(offset_digits);
      char buf[16];
      std::snprintf(buf, sizeof buf, " %05u %c", unsigned(gen), kind);
      out += buf;
      // One-byte endings are padded to two, making 10+1+5+1+1+2 = 20 bytes: "0000000015 0 n\n"
      // becomes "0000000015 00000 n \n".
      out += ending == "\r\n" ? "\r\n" : (ending == " \r" || ending == "\r") ? " \r" : " \n";
      fixes.push_back({start, i, std::move(out)});
    }
  }
}

}  // namespace

std::optional<std::string> xref_repair(std::string_view d) {
  if (d.size() > kXrefRepairMaxBytes) return std::nullopt;
  // Only the last 8192 bytes are searched for startxref; base turns positions in that tail into
  // file offsets.
  size_t window = std::min<size_t>(d.size(), 8192);
  size_t base = d.size() - window;
  std::string_view tail = d.substr(base);
  size_t pos = tail.size();
  while (pos > 0) {
    // Starting at pos - 1 makes each match lie strictly before the previous one, so every
    // `continue` below moves on to an earlier candidate.
    size_t at = tail.rfind("startxref", pos - 1);
    if (at == std::string_view::npos) break;
    pos = at;
    size_t abs = base + at;
    // Rejects a match that is merely the end of a longer word.
    if (abs > 0 && !delim(d[abs - 1])) continue;
    size_t i = abs + 9;
    if (i >= d.size() || !ws(d[i])) continue;
    skip_ws(d, i);
    auto off = number(d, i);
    if (!off) continue;
    skip_ws(d, i);
    if (d.substr(i, 5) != "%%EOF") continue;
    if (*off >= d.size()) continue;
    if (object_header(d, size_t(*off)) && !(d.substr(size_t(*off), 4) == "xref")) {
      return std::nullopt;  // a cross-reference stream
    }
    std::vector<Fix> fixes;
    int r = scan_table(d, size_t(*off), fixes);
    // No table here means trying an earlier startxref, whereas a malformed table ends the whole
    // attempt.
    if (r == 0) continue;
    if (r < 0 || fixes.empty()) return std::nullopt;
    std::string out;
    out.reserve(d.size());
    size_t cur = 0;
    // Copies the untouched bytes before each fix, then its text; cur stays an offset into the
    // input, so differing lengths need no adjustment.
    for (const auto& f : fixes) {
      out.append(d.substr(cur, f.start - cur));
      out += f.text;
      cur = f.end;
    }
    out.append(d.substr(cur));
    return out;
  }
  return std::nullopt;
}

}  // namespace strata
