#include "desktop/shell/import/entry.h"

#include <unicode/uchar.h>

#include "libs/textkit/utf8.h"

namespace varo_desktop::shell {

std::optional<std::string> import_guard(const LibraryBusy& busy) {
  if (busy.moving) return std::string(kImportWhileMoving);
  if (busy.tidying) return std::string(kImportWhileTidying);
  return std::nullopt;
}

namespace {

// The editor on the page being left holds unsaved edits.
bool unsaved_on_page(const Shell& s) {
  switch (s.page) {
    case Page::Document:
      return s.unsaved[2].has_value();
    case Page::Recipes:
      return s.unsaved[0].has_value();
    case Page::Settings:
      return s.pref_editor_open && s.unsaved[1].has_value();
    default:
      return false;
  }
}

}  // namespace

ImportPlan import_paths_plan(Shell& s, const LibraryBusy& busy, LibraryState library, bool interactive) {
  ImportPlan plan;
  if ((plan.refused = import_guard(busy))) return plan;
  switch (library) {
    case LibraryState::Failed:
      plan.inputs = ImportPlan::Inputs::Park;
      plan.reopen = true;
      return plan;
    case LibraryState::Opening:
      plan.inputs = ImportPlan::Inputs::Park;
      return plan;
    case LibraryState::Unset:
      return plan;
    case LibraryState::Open:
    case LibraryState::Other:
      break;
  }
  bool picked = s.pick_kind <= 2;
  Page from = s.page;
  // Without a gesture, or over unsaved edits, the switch asks nothing: the
  // edits stay in their editor for the user's return.
  plan.go = shell_go_to(s, Page::Import, !interactive || unsaved_on_page(s));
  if (picked && s.pick_kind > 2) plan.notice = from == Page::Import ? kPickFolded : kPickFoldedAfterSwitch;
  plan.inputs = ImportPlan::Inputs::Intake;
  return plan;
}

OpenImportPlan open_import_plan(Shell& s, const LibraryBusy& busy, LibraryState library) {
  OpenImportPlan plan;
  if ((plan.refused = import_guard(busy))) return plan;
  plan.go = shell_go_to(s, Page::Import);
  // A switch held by the discard question opens no dialog over it.
  plan.pick_files = library == LibraryState::Open && !plan.go->parked;
  return plan;
}

namespace {

bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Marks that open a quote or bracket before a pasted link.
bool is_opening(char32_t c) {
  return c == '"' || c == '\'' || c == '(' || c == '<' || c == '[' || c == 0x300a || c == 0x300c ||
         c == 0x300e || c == 0x3010 || c == 0xff08 || c == 0x201c;
}

// Punctuation a sentence leaves after a link; closing brackets are taken
// only when they close nothing inside the link.
bool is_trailing(char32_t c) {
  return c == ',' || c == '.' || c == ':' || c == ';' || c == '!' || c == '>' || c == '?' || c == '"' ||
         c == '\'' || c == 0xff0c || c == 0x3002 || c == 0xff1a || c == 0xff1b || c == 0xff01 ||
         c == 0xff1f || c == 0xff09 || c == 0x3011 || c == 0x300d || c == 0x300f || c == 0x300b ||
         c == 0x3001 || c == 0x201d;
}

// Drops a final `close` that the text holds more of than `open`.
bool drop_unbalanced(std::u32string& t, char32_t open, char32_t close) {
  if (t.empty() || t.back() != close) return false;
  size_t opens = 0, closes = 0;
  for (char32_t c : t) {
    if (c == open) ++opens;
    if (c == close) ++closes;
  }
  if (closes <= opens) return false;
  t.pop_back();
  return true;
}

bool alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::u32string decode(std::string_view s) { return textkit::utf8_decode(s); }
std::string encode(std::u32string_view s) { return textkit::utf8_encode(s); }

std::u32string trim_spaces(std::u32string s) {
  size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The length of the "http://" or "https://" the text starts with (any
// letter case), 0 for anything else.
size_t scheme_length(std::u32string_view s) {
  auto prefix = [&](std::u32string_view p) {
    if (s.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      char32_t c = s[i];
      if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
      if (c != p[i]) return false;
    }
    return true;
  };
  if (prefix(U"https://")) return 8;
  if (prefix(U"http://")) return 7;
  return 0;
}

}  // namespace

namespace {

std::u32string strip_marks(std::string_view text) {
  std::u32string t = trim_spaces(decode(text));
  size_t a = 0;
  while (a < t.size() && is_opening(t[a])) ++a;
  t.erase(0, a);
  for (bool changed = true; changed;) {
    changed = false;
    while (!t.empty() && is_trailing(t.back())) {
      t.pop_back();
      changed = true;
    }
    // A link that ends in a pair it opened itself keeps it.
    changed = drop_unbalanced(t, '(', ')') || changed;
    changed = drop_unbalanced(t, '[', ']') || changed;
  }
  return trim_spaces(std::move(t));
}

}  // namespace

std::string strip_surrounding_marks(std::string_view text) { return encode(strip_marks(text)); }

std::optional<std::string> link_from_text(std::string_view text) {
  std::u32string t = strip_marks(text);
  for (char32_t c : t)
    if (is_space(c)) return std::nullopt;
  std::string link = encode(t);
  if (link.size() > 2048) return std::nullopt;
  size_t scheme = scheme_length(t);
  if (scheme == 0 || t.size() == scheme) return std::nullopt;
  char32_t first = t[scheme];
  if (!alphanumeric(first) && first != '[') return std::nullopt;
  // Only the scheme's letter case is made plain.
  return (scheme == 8 ? std::string("https://") : std::string("http://")) + link.substr(scheme);
}

LinkSubmit link_box_submit(LinkBox& box, std::string_view text) {
  std::string trimmed = encode(trim_spaces(decode(text)));
  if (trimmed.empty()) return {};
  if (auto link = link_from_text(trimmed)) return {LinkSubmit::Kind::Link, *link};
  if (box.last_checked == trimmed) return {};
  box.last_checked = trimmed;
  box.checking = trimmed;
  return {LinkSubmit::Kind::Check, trimmed};
}

LinkSettle link_check_settle(LinkBox& box, const LinkCheckAnswer& answer, std::string_view box_text) {
  LinkSettle out;
  if (box.checking == answer.text) box.checking.reset();
  // The box was edited meanwhile: its new text is the user's, not the answer's.
  if (encode(trim_spaces(decode(box_text))) != answer.text) return out;
  uint8_t hint = 0;
  switch (answer.outcome) {
    case LinkCheckAnswer::Outcome::Identifier:
      out.take = true;
      // Taken: the same text typed again later is checked again.
      box.last_checked.reset();
      break;
    case LinkCheckAnswer::Outcome::NotIdentifier:
      hint = 1;
      break;
    case LinkCheckAnswer::Outcome::Failed:
      hint = 2;
      out.diagnostic = "问不到链接框那一串是不是标识：" + answer.failure;
      // A failed check may be asked again.
      box.last_checked.reset();
      break;
  }
  out.hint_changed = hint != box.hint;
  box.hint = hint;
  return out;
}

std::string link_box_hint(const LinkBox& box) {
  switch (box.hint) {
    case 1:
      return "这不像网页链接，也不是 DOI / ISBN / arXiv 号";
    case 2:
      return "没查成这一串是不是标识，按回车再试一次";
    default:
      return {};
  }
}

}  // namespace varo_desktop::shell
