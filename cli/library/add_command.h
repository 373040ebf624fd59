// `library add`: Markdown and plain-text files into a library as they are,
// and bibliographic entries from DOI, ISBN and arXiv identifiers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/items/ident.h"

namespace varo::cli {

// Why a file input is not taken.
enum class AddRefusal { NotText, Encoding, Empty, BadName };
struct AddRefused {
  AddRefusal kind;
  std::string message() const;
  std::string code() const;
};

// The text a file's bytes are stored as: Markdown stays byte for byte;
// a .txt file, or bytes that are not clean UTF-8, are decoded by their
// byte-order mark, as UTF-8, or else as GB18030. Throws AddRefused
// (Encoding, Empty).
std::string add_text_decode(std::string_view bytes, bool txt);

// The identifier an argument names, unless a file of that name exists.
std::optional<items::Ident> identifier_arg(const std::string& arg);
// The identifier's other form: an arXiv number's DOI and back; none for ISBNs.
std::optional<items::Ident> ident_other_form(const items::Ident& id);

void library_add_install();

}  // namespace varo::cli
