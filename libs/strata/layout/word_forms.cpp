/*
 * Learns from a document's own pages how it writes hyphenated and inner-capital words, then
 * answers whether two pieces of text belong together with or without a hyphen. WordFormTally runs
 * count over the pages to collect forms, then add to tally the solid spellings of those compounds,
 * so count must have seen every page before add begins. finish hands over the WordForms, and a
 * WordFormsInUse scope makes them reachable on the current thread.
 */
#include "libs/strata/layout/word_forms.h"

#include <algorithm>

#include "libs/strata/order/text_util.h"

namespace strata {

namespace {

// A long book's forms stay a small share of its pages.
constexpr size_t kMaxCompounds = 8192;
constexpr size_t kMaxInnerCapital = 4096;
constexpr size_t kMaxCapitalPrefixes = 1024;

thread_local const WordForms* t_forms = nullptr;

// Empty unless the text ends in a letter, so a caller must strip a line-end hyphen first. Only the
// last 256 bytes are decoded, which bounds the work on long text.
std::u32string trailing_letters(std::string_view s) {
  auto t = utf8_decode(s.substr(s.size() > 256 ? s.size() - 256 : 0));
  size_t b = t.size();
  while (b > 0 && is_alpha(t[b - 1])) --b;
  return t.substr(b);
}

std::u32string leading_letters(std::string_view s) {
  auto t = utf8_decode(trim_start(s).substr(0, 256));
  size_t e = 0;
  while (e < t.size() && is_alpha(t[e])) ++e;
  return t.substr(0, e);
}

bool all_lower(std::u32string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char32_t c) { return is_lower(c); });
}

bool has_inner_capital(std::u32string_view w) {
  for (size_t i = 0; i + 1 < w.size(); ++i)
    if (is_lower(w[i]) && is_upper(w[i + 1])) return true;
  return false;
}

// Whether a line may hold a compound or a word with a capital inside: most
// lines of most documents do not, and are passed over at a glance.
bool may_hold_forms(std::string_view s) {
  // Bytes from 0x80 up pass because a non-ASCII letter's case can't be judged from single bytes.
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '-' || c >= 0x80) return true;
    if (i > 0 && c >= 'A' && c <= 'Z' && s[i - 1] >= 'a' && s[i - 1] <= 'z') return true;
  }
  return false;
}

// Each line's runs of letters, and whether a single hyphen joins each to
// the next ("self-contained": two runs, joined).
template <typename Each>
void letter_runs(std::string_view text, const Each& each) {
  const std::u32string t = utf8_decode(text);
  size_t i = 0;
  while (i < t.size()) {
    if (!is_alpha(t[i])) {
      ++i;
      continue;
    }
    size_t e = i;
    while (e < t.size() && is_alpha(t[e])) ++e;
    // In "well-known fact" only "well" is joined; "a--b" joins nothing.
    bool joined = e + 1 < t.size() && t[e] == U'-' && is_alpha(t[e + 1]);
    // The view points into the local t and dies when this function returns.
    each(std::u32string_view(t).substr(i, e - i), joined);
    i = joined ? e + 1 : e;
  }
}

std::string pair_key(std::u32string_view a, std::u32string_view b) {
  return to_lower(utf8_encode(a)) + "-" + to_lower(utf8_encode(b));
}

}  // namespace

bool WordForms::keeps_hyphen(std::string_view before, std::string_view next) const {
  auto a = trailing_letters(before), b = leading_letters(next);
  if (a.empty() || b.empty()) return false;
  auto it = compounds_.find(pair_key(a, b));
  // A tie drops the hyphen: 3 hyphenated against 3 solid gives false.
  return it != compounds_.end() && it->second.first > it->second.second;
}

bool WordForms::joins_inner_capital(std::string_view before, std::string_view next) const {
  auto a = trailing_letters(before), b = leading_letters(next);
  if (a.empty() || b.empty()) return false;
  // The lookup is case-sensitive, so "Mac" and "Book" need "MacBook" to have been seen, and a
  // prevailing hyphenated form overrules it.
  return inner_capital_.count(utf8_encode(a + b)) && !keeps_hyphen(before, next);
}

bool WordForms::writes_prefix_before_capital(std::string_view before) const {
  auto a = trailing_letters(before);
  return a.size() >= 2 && all_lower(a) && capital_prefixes_.count(utf8_encode(a));
}

void WordFormTally::count(const ProjectedPage& page) {
  auto& f = *forms_;
  for (const auto& line : page.lines) {
    if (!may_hold_forms(line.text)) continue;
    std::u32string_view prev;
    bool prev_joined = false;
    letter_runs(line.text, [&](std::u32string_view run, bool joined) {
      if (prev_joined) {
        std::string key = pair_key(prev, run);
        // Once the table is full, known pairs still count but new ones are ignored.
        if (auto it = f.compounds_.find(key); it != f.compounds_.end()) {
          ++it->second.first;
        } else if (f.compounds_.size() < kMaxCompounds) {
          f.compounds_.emplace(key, std::make_pair(size_t{1}, size_t{0}));
          whole_.emplace(to_lower(utf8_encode(prev) + utf8_encode(run)), key);
        }
        // "non-European" records "non".
        if (is_upper(run[0]) && all_lower(prev) && f.capital_prefixes_.size() < kMaxCapitalPrefixes)
          f.capital_prefixes_.insert(utf8_encode(prev));
      }
      if (has_inner_capital(run) && f.inner_capital_.size() < kMaxInnerCapital)
        f.inner_capital_.insert(utf8_encode(run));
      prev = run;
      prev_joined = joined;
    });
  }
}

void WordFormTally::add(const ProjectedPage& page) {
  if (whole_.empty()) return;
  for (const auto& line : page.lines) {
    bool prev_joined = false;
    letter_runs(line.text, [&](std::u32string_view run, bool joined) {
      // A run touching a hyphen is part of a compound, not a solid word.
      if (!prev_joined && !joined) {
        auto it = whole_.find(to_lower(utf8_encode(run)));
        // The key was stored together with its compound, so this lookup adds no entry.
        if (it != whole_.end()) ++forms_->compounds_[it->second].second;
      }
      prev_joined = joined;
    });
  }
}

std::shared_ptr<const WordForms> WordFormTally::finish() {
  whole_.clear();
  // The move empties forms_, which count dereferences, so the tally is spent.
  return std::move(forms_);
}

// Scopes nest: each restores the pointer it found. The forms aren't owned and must outlive the
// scope.
WordFormsInUse::WordFormsInUse(const WordForms* forms) : before_(t_forms) { t_forms = forms; }
WordFormsInUse::~WordFormsInUse() { t_forms = before_; }

const WordForms* word_forms_in_use() { return t_forms; }

}  // namespace strata
