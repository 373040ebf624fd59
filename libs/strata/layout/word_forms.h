#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "libs/strata/order/projection.h"

namespace strata {

// How a document spells the words a line's end may break at a hyphen, read
// from its own lines: the compounds it writes with a hyphen inside a line
// ("self-contained") against the same letters written whole, and its words
// with a capital after a small letter ("LaTeX", "PostScript"). A line that
// ends "self-" before "contained" keeps the hyphen the document writes; one
// that ends "La-" before "TeX" is the word broken.
class WordForms {
 public:
  // Whether "before-" at a line's end then "next" is the compound the
  // document writes with its hyphen; `before` and `next` are the text
  // either side (the hyphen not in `before`).
  bool keeps_hyphen(std::string_view before, std::string_view next) const;
  // Whether they are the halves of a word with a capital inside that the
  // document writes whole ("La" and "TeX").
  bool joins_inner_capital(std::string_view before, std::string_view next) const;
  // Whether the document writes `before`'s last word, in small letters,
  // with a hyphen before a capitalised word inside its lines ("non-English",
  // "tudapub-Klasse"): that word closing a line before a capital is the
  // same prefix, its hyphen written ("non-" then "ASCII").
  bool writes_prefix_before_capital(std::string_view before) const;

 private:
  friend class WordFormTally;
  std::unordered_map<std::string, std::pair<size_t, size_t>> compounds_;  // "self-contained" -> (with, whole)
  std::unordered_set<std::string> inner_capital_;
  std::unordered_set<std::string> capital_prefixes_;  // "non" of "non-English"
};

// Read a page at a time: every page through `count`, then every page
// through `add` in the same order; `finish` gives the forms.
class WordFormTally {
 public:
  void count(const ProjectedPage& page);
  void add(const ProjectedPage& page);
  std::shared_ptr<const WordForms> finish();

 private:
  std::shared_ptr<WordForms> forms_ = std::make_shared<WordForms>();
  std::unordered_map<std::string, std::string> whole_;  // "selfcontained" -> "self-contained"
};

// The forms the line joins of this thread consult while it lays out a page
// of their document; none outside.
class WordFormsInUse {
 public:
  explicit WordFormsInUse(const WordForms* forms);
  ~WordFormsInUse();
  WordFormsInUse(const WordFormsInUse&) = delete;
  WordFormsInUse& operator=(const WordFormsInUse&) = delete;

 private:
  const WordForms* before_;
};
const WordForms* word_forms_in_use();

}  // namespace strata
