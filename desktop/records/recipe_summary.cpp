/*
 * Reads recipe summaries from JSON, one at a time or as a list, and trims Unicode white space.
 * recipe_list_read parses the text so that repeated keys stay visible, then hands each entry to
 * recipe_summary_read. That reader uses unicode_trim to tidy the title and to reject a blank name.
 * Failures leave as ReadError.
 */
#include "desktop/records/recipe_summary.h"

#include "desktop/records/json_read.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop::records {

using nlohmann::json;

namespace {

// The length of the white-space character at `i`, or 0.
size_t space_at(const std::string& s, size_t i) {
  // UTF-8 bytes of each white-space character. None is a prefix of another, so the order of the
  // table doesn't matter.
  static const char* const kSpaces[] = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (const char* sp : kSpaces) {
    std::string_view v(sp);
    // compare() clips the range at the end of `s`, so a character cut short there simply doesn't
    // match.
    if (s.compare(i, v.size(), v) == 0) return v.size();
  }
  return 0;
}

}  // namespace

std::string unicode_trim(const std::string& s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n = space_at(s, start);
    if (!n) break;
    start += n;
  }
  size_t end = s.size();
  // Walk back over whole characters: find the start of the last one.
  while (end > start) {
    size_t c = end - 1;
    c = textkit::utf8_char_start(s, c, start);
    size_t n = space_at(s, c);
    if (!n || c + n != end) break;
    end = c;
  }
  return s.substr(start, end - start);
}

RecipeSummary recipe_summary_read(const json& v) {
  if (!v.is_object()) rd::wrong_type(v, "struct RecipeSummary");
  const json *name = nullptr, *title = nullptr, *description = nullptr, *source = nullptr;
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool repeated = false;
    std::string key = rd::base_key(it.key(), repeated);
    // Keys outside these four are skipped, even when repeated.
    const json** slot = key == "name"          ? &name
                        : key == "title"       ? &title
                        : key == "description" ? &description
                        : key == "source"      ? &source
                                               : nullptr;
    if (!slot) continue;
    // Refused inside the loop, so a duplicate is reported before any missing or mistyped member.
    if (repeated || *slot) rd::duplicate(key);
    *slot = &it.value();
  }
  if (!name) rd::missing("name");
  RecipeSummary r;
  r.name = rd::text(*name);
  // A null title counts as absent, but a null description goes to rd::text and is refused.
  if (title && !title->is_null()) r.title = rd::text(*title);
  if (description) r.description = rd::text(*description);
  if (!source) rd::missing("source");
  std::string src = rd::text(*source);
  if (src == "user")
    r.source = RecipeSource::User;
  else if (src == "builtin")
    r.source = RecipeSource::Builtin;
  else if (src == "cloud")
    r.source = RecipeSource::Cloud;
  else
    throw ReadError("认不出的来源：" + src);
  // Checked after the source, so a blank name with an unknown source reports the source. The
  // trimmed copy only serves this test; r.name keeps its spaces.
  if (unicode_trim(r.name).empty()) throw ReadError("编排没有名字");
  if (r.title) {
    r.title = unicode_trim(*r.title);
    // A title of white space alone becomes no title.
    if (r.title->empty()) r.title.reset();
  }
  return r;
}

std::vector<RecipeSummary> recipe_list_read(const std::string& answer) {
  json v;
  try {
    v = rd::parse_keeping_duplicates(answer);
  } catch (const json::exception& e) {
    // Turns the parser's exception into ReadError, so callers have one type to catch.
    throw ReadError(e.what());
  }
  auto it = v.is_object() ? v.find("recipes") : v.end();
  // is_object() is tested first, so `it` is dereferenced only when it came from find() and points
  // at a member.
  if (!v.is_object() || it == v.end() || !it->is_array()) throw ReadError("recipe list 的结果里没有 recipes");
  std::vector<RecipeSummary> out;
  for (const auto& e : *it) out.push_back(recipe_summary_read(e));
  return out;
}

}  // namespace varo_desktop::records
