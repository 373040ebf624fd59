// Spreadsheet number formats: parsing codes into sections, rendering cell values with them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parchy::sheet {

enum class TokenKind {
  Digit,
  DecimalPoint,
  Percent,
  Literal,
  NumberLiteral,
  Comma,
  Exponent,
  Slash,
  Text,
  Space
};
enum class Role { Integer, Decimal, Exponent, Numerator, Denominator };

struct FormatToken {
  TokenKind kind = TokenKind::Literal;
  char ch = 0;  // placeholder character
  Role role = Role::Integer;
  std::string text;   // literal text, number literal digits
  bool plus = false;  // exponent sign
};

enum class SectionKind { Number, General, DateTime, Text };

struct FormatSection {
  SectionKind kind = SectionKind::Number;
  int cond_op = 6;  // 0 <, 1 <=, 2 >, 3 >=, 4 =, 5 <>, 6 none
  double cond_value = 0;
  std::string prefix, suffix;  // General
  bool has_date = false, has_time = false, elapsed = false;
  std::vector<FormatToken> tokens;
  int integer_digits = 0, decimal_digits = 0, numerator_digits = 0, denominator_digits = 0;
  std::optional<std::uint64_t> fixed_denominator;
  int percent_count = 0, scaling_commas = 0;
  bool thousands = false, exponent = false;
};

struct CellNumberFormat {
  std::vector<FormatSection> sections;
};
using CellFormatRef = std::shared_ptr<const CellNumberFormat>;

// The parsed format of an id, or null for General; unsupported codes render as General.
CellFormatRef resolve_number_format(std::uint32_t id, const std::map<std::uint32_t, std::string>& custom);
std::optional<CellNumberFormat> parse_number_format(const std::string& code);

std::string general_number(double v);
std::string render_number(const CellNumberFormat* fmt, double value, bool date1904);
std::string render_text(const CellNumberFormat* fmt, const std::string& text);

}  // namespace parchy::sheet
