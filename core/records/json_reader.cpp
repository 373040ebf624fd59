/*
 * Parses JSON text into a tree of nodes that remember their positions, then reads typed values out
 * of that tree. json_parse_strict runs Parser, a recursive-descent parser whose methods share one
 * cursor of byte offset, line and column. The json_read_ functions check nodes afterwards, and
 * both stages report errors by throwing through json_fail_at. Duplicate keys survive parsing:
 * json_read_record rejects them for the fields it knows, while to_json lets the last one win.
 */
#include "core/records/json_reader.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/items/text_util.h"

#include <cmath>
#include <limits>

namespace varo::records {

namespace {

constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  // value() does not skip leading whitespace, so it is skipped here first. After the one value
  // only whitespace may remain.
  JNode document() {
    ws();
    JNode n = value(0);
    ws();
    if (i_ < t_.size()) {
      advance();
      fail("trailing characters");
    }
    return n;
  }

 private:
  [[noreturn]] void fail(const std::string& what) { json_fail_at(line_, col_, what); }

  // Returns '\0' at the end of the text, so callers can compare without a bounds check. Where the
  // end needs its own message they test i_ as well.
  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  // Needs i_ < t_.size(). Columns count bytes, not characters, and col_ is the number of bytes
  // consumed on the current line, which makes it the 1-based column of the last consumed byte.
  void advance() {
    if (t_[i_] == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    ++i_;
  }
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) advance();
  }
  void expect_word(std::string_view w) {
    for (char c : w) {
      if (peek() != c) {
        if (i_ >= t_.size()) fail("EOF while parsing a value");
        // Consuming the offending byte first makes the reported column point at it: "nulx" fails
        // at column 4. The other errors that call advance() before fail() rely on the same step.
        advance();
        fail("expected ident");
      }
      advance();
    }
  }

  // The cursor must be on the value's first byte, and it ends just past the last one. For "true"
  // at the start of the text, column is 1 and end_column is 4.
  JNode value(int depth) {
    JNode n;
    n.line = line_;
    n.column = col_ + 1;
    if (i_ >= t_.size()) fail("EOF while parsing a value");
    char c = peek();
    if (c == '{' || c == '[') {
      // The outermost container has depth 0, so 128 nested containers pass and the 129th fails.
      // This bounds the recursion, and with it the stack used by hostile or broken input.
      if (depth >= kMaxDepth) fail("recursion limit exceeded");
    }
    switch (c) {
      case 'n':
        expect_word("null");
        n.kind = JNode::Kind::Null;
        break;
      case 't':
        expect_word("true");
        n.kind = JNode::Kind::Bool;
        n.b = true;
        break;
      case 'f':
        expect_word("false");
        n.kind = JNode::Kind::Bool;
        break;
      case '"':
        n.kind = JNode::Kind::String;
        n.s = string();
        break;
      case '[': {
        n.kind = JNode::Kind::Array;
        advance();
        ws();
        // The empty array is handled before the loop because the loop demands a value after each
        // comma. That is also why "[1,]" fails with "expected value" at column 4.
        if (peek() == ']') {
          advance();
          break;
        }
        while (true) {
          ws();
          n.items.push_back(value(depth + 1));
          ws();
          if (peek() == ',') {
            advance();
            continue;
          }
          if (peek() == ']') {
            advance();
            break;
          }
          if (i_ >= t_.size()) fail("EOF while parsing a list");
          advance();
          fail("expected `,` or `]`");
        }
        break;
      }
      case '{': {
        n.kind = JNode::Kind::Object;
        advance();
        ws();
        if (peek() == '}') {
          advance();
          break;
        }
        while (true) {
          ws();
          if (peek() != '"') {
            if (i_ >= t_.size()) fail("EOF while parsing an object");
            advance();
            fail("key must be a string");
          }
          JMember m;
          m.key = string();
          // Taken after the key was read, so the position is that of its closing quote.
          // json_read_record uses it to report duplicates.
          m.line = line_;
          m.column = col_;
          ws();
          if (peek() != ':') {
            if (i_ >= t_.size()) fail("EOF while parsing an object");
            advance();
            fail("expected `:`");
          }
          advance();
          ws();
          m.value = value(depth + 1);
          n.members.push_back(std::move(m));
          ws();
          if (peek() == ',') {
            advance();
            continue;
          }
          if (peek() == '}') {
            advance();
            break;
          }
          if (i_ >= t_.size()) fail("EOF while parsing an object");
          advance();
          fail("expected `,` or `}`");
        }
        break;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9'))
          number(n);
        else {
          advance();
          fail("expected value");
        }
    }
    n.end_line = line_;
    n.end_column = col_;
    return n;
  }

  // Checks the JSON grammar by hand and leaves only the conversion to the C library. Without a
  // fraction or exponent, a literal with a minus sign becomes Int and one without becomes Uint;
  // the integer readers below depend on that split.
  void number(JNode& n) {
    size_t start = i_;
    bool neg = peek() == '-';
    if (neg) advance();
    if (!(peek() >= '0' && peek() <= '9')) fail("invalid number");
    // A leading zero ends the integer part, so in "01" the 1 is left over and the caller rejects
    // it as an unexpected character.
    if (peek() == '0') {
      advance();
    } else {
      while (peek() >= '0' && peek() <= '9') advance();
    }
    bool frac = false;
    if (peek() == '.') {
      frac = true;
      advance();
      if (!(peek() >= '0' && peek() <= '9')) fail("invalid number");
      while (peek() >= '0' && peek() <= '9') advance();
    }
    if (peek() == 'e' || peek() == 'E') {
      frac = true;
      advance();
      if (peek() == '+' || peek() == '-') advance();
      if (!(peek() >= '0' && peek() <= '9')) fail("invalid number");
      while (peek() >= '0' && peek() <= '9') advance();
    }
    // The C conversion functions need a terminated string, which a string_view does not promise.
    std::string text(t_.substr(start, i_ - start));
    // The conversions set errno on overflow but do not clear it on success, so a stale value would
    // look like a failure.
    errno = 0;
    if (!frac) {
      if (neg) {
        long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) {
          n.kind = JNode::Kind::Int;
          n.i = v;
          return;
        }
      } else {
        unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (errno == 0) {
          n.kind = JNode::Kind::Uint;
          n.u = v;
          return;
        }
      }
    }
    // Integers too large for 64 bits also arrive here: 18446744073709551616 overflows strtoull and
    // is kept as a rounded Float.
    n.kind = JNode::Kind::Float;
    n.f = std::strtod(text.c_str(), nullptr);
    // A literal such as 1e400 converts to infinity, which JSON cannot express.
    if (!std::isfinite(n.f)) fail("number out of range");
  }

  // The caller has already seen the opening quote. Returns the unescaped text; bytes from 0x80 up
  // are copied as they are, without a UTF-8 check.
  std::string string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (i_ >= t_.size()) fail("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        advance();
        return out;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        advance();
        fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += c;
        advance();
        continue;
      }
      advance();
      if (i_ >= t_.size()) fail("EOF while parsing a string");
      char e = peek();
      advance();
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (peek() != '\\') fail("unexpected end of hex escape");
            advance();
            if (peek() != 'u') fail("unexpected end of hex escape");
            advance();
            uint32_t lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail("lone leading surrogate in hex escape");
          }
          items::utf8_append(out, cp);
          break;
        }
        default:
          fail("invalid escape");
      }
    }
  }

  // Reads exactly four hex digits in either case, so "00e9" gives 0xE9.
  uint32_t hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = peek();
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) {
        // The failure may be the end of the text, where advance() would read past it.
        if (i_ < t_.size()) advance();
        fail("invalid escape");
      }
      v = v * 16 + static_cast<uint32_t>(d);
      advance();
    }
    return v;
  }

  std::string_view t_;
  size_t i_ = 0;
  size_t line_ = 1, col_ = 0;
};

// Three names give "one of `a`, `b`, `c`"; one or two names use the shorter forms.
std::string expected_variants(const std::vector<std::string_view>& names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string s = "one of ";
  for (size_t i = 0; i < names.size(); ++i) s += (i ? ", `" : "`") + std::string(names[i]) + "`";
  return s;
}

}  // namespace

nlohmann::json JNode::to_json() const {
  switch (kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return b;
    case Kind::Int:
      return i;
    case Kind::Uint:
      return u;
    case Kind::Float:
      return f;
    case Kind::String:
      return s;
    case Kind::Array: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& e : items) a.push_back(e.to_json());
      return a;
    }
    case Kind::Object: {
      nlohmann::json o = nlohmann::json::object();
      // Assigning by key means that {"a":1,"a":2} becomes {"a":2}. The library's default object
      // type also sorts its keys, so source order is lost.
      for (const auto& m : members) o[m.key] = m.value.to_json();
      return o;
    }
  }
  return nullptr;
}

JNode json_parse_strict(std::string_view text) { return Parser(text).document(); }

void json_fail_at(size_t line, size_t column, const std::string& message) {
  throw JsonReadError(fmt::format("{} at line {} column {}", message, line, column));
}

std::string json_describe(const JNode& n) {
  switch (n.kind) {
    case JNode::Kind::Null:
      return "null";
    case JNode::Kind::Bool:
      return fmt::format("boolean `{}`", n.b);
    case JNode::Kind::Int:
      return fmt::format("integer `{}`", n.i);
    case JNode::Kind::Uint:
      return fmt::format("integer `{}`", n.u);
    case JNode::Kind::Float:
      return fmt::format("floating point `{}`", n.f);
    case JNode::Kind::String:
      return fmt::format("string \"{}\"", n.s);
    case JNode::Kind::Array:
      return "sequence";
    case JNode::Kind::Object:
      return "map";
  }
  return "value";
}

void json_invalid_type(const JNode& n, std::string_view expected) {
  json_fail_at(n.end_line, n.end_column,
               fmt::format("invalid type: {}, expected {}", json_describe(n), expected));
}

// Accepts an object matched by name or an array matched by position, so the order of `keys` is
// part of the array format. Readers run as values are met, so an error can leave earlier fields
// already read.
void json_read_record(const JNode& n, std::string_view record_name, const std::vector<JKeySpec>& keys) {
  if (n.kind == JNode::Kind::Array) {
    size_t count = n.items.size();
    for (size_t k = 0; k < keys.size(); ++k) {
      if (k < count) {
        keys[k].read(n.items[k]);
      } else if (keys[k].presence == JPresence::Required) {
        // With three required keys and two items, k is 2 here and the message says "invalid length
        // 2" with 3 elements expected.
        json_fail_at(n.end_line, n.end_column,
                     fmt::format("invalid length {}, expected struct {} with {} element{}", k, record_name,
                                 keys.size(), keys.size() == 1 ? "" : "s"));
      }
    }
    if (count > keys.size()) json_fail_at(n.end_line, n.end_column, "trailing characters");
    return;
  }
  if (n.kind != JNode::Kind::Object) json_invalid_type(n, fmt::format("struct {}", record_name));
  std::vector<bool> given(keys.size(), false);
  // Members whose name matches no key are ignored. An absent optional key never has its reader
  // called, so its target keeps whatever it held before.
  for (const auto& m : n.members) {
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keys[k].name != m.key) continue;
      if (given[k]) json_fail_at(m.line, m.column, fmt::format("duplicate field `{}`", m.key));
      given[k] = true;
      keys[k].read(m.value);
    }
  }
  for (size_t k = 0; k < keys.size(); ++k)
    if (!given[k] && keys[k].presence == JPresence::Required)
      json_fail_at(n.end_line, n.end_column, fmt::format("missing field `{}`", keys[k].name));
}

std::string json_read_string(const JNode& n) {
  if (n.kind != JNode::Kind::String) json_invalid_type(n, "a string");
  return n.s;
}

bool json_read_bool(const JNode& n) {
  if (n.kind != JNode::Kind::Bool) json_invalid_type(n, "a boolean");
  return n.b;
}

int64_t json_read_i64(const JNode& n) {
  if (n.kind == JNode::Kind::Int) return n.i;
  // Non-negative literals arrive as Uint, so they are accepted up to INT64_MAX;
  // 9223372036854775808 is the first one refused.
  if (n.kind == JNode::Kind::Uint && n.u <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(n.u);
  if (n.kind == JNode::Kind::Uint)
    json_fail_at(n.end_line, n.end_column, fmt::format("invalid value: integer `{}`, expected i64", n.u));
  json_invalid_type(n, "i64");
}

uint64_t json_read_u64(const JNode& n) {
  if (n.kind == JNode::Kind::Uint) return n.u;
  // Int comes only from literals with a minus sign, so it is refused without looking at the value.
  if (n.kind == JNode::Kind::Int)
    json_fail_at(n.end_line, n.end_column, fmt::format("invalid value: integer `{}`, expected u64", n.i));
  json_invalid_type(n, "u64");
}

uint32_t json_read_u32(const JNode& n) {
  if (n.kind == JNode::Kind::Uint && n.u <= std::numeric_limits<uint32_t>::max())
    return static_cast<uint32_t>(n.u);
  if (n.kind == JNode::Kind::Uint)
    json_fail_at(n.end_line, n.end_column, fmt::format("invalid value: integer `{}`, expected u32", n.u));
  if (n.kind == JNode::Kind::Int)
    json_fail_at(n.end_line, n.end_column, fmt::format("invalid value: integer `{}`, expected u32", n.i));
  json_invalid_type(n, "u32");
}

void json_read_list(const JNode& n, const std::function<void(const JNode&)>& each) {
  if (n.kind != JNode::Kind::Array) json_invalid_type(n, "a sequence");
  for (const auto& e : n.items) each(e);
}

// Returns the position in `names`, so their order must match how the caller numbers its variants.
// The comparison is exact, including case.
size_t json_read_enum(const JNode& n, const std::vector<std::string_view>& names) {
  if (n.kind != JNode::Kind::String) json_invalid_type(n, "string or map");
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k] == n.s) return k;
  json_fail_at(n.end_line, n.end_column,
               fmt::format("unknown variant `{}`, expected {}", n.s, expected_variants(names)));
}

// Converts the whole subtree, so duplicate keys inside it are merged and not reported.
nlohmann::json json_read_map(const JNode& n) {
  if (n.kind != JNode::Kind::Object) json_invalid_type(n, "a map");
  return n.to_json();
}

}  // namespace varo::records
