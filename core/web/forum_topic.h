// The site adapter of V2EX forum topics (title, topic body and the first replies of a topic page or of
// the forum's JSON answer), and the setters that fill a bibliographic record without overwriting it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace varo {

// A bibliographic record as site adapters fill it: the item type (a Zotero type name, empty when unset)
// and CSL fields.
struct BiblioDraft {
  std::string type;
  std::map<std::string, std::string> fields;
};

// Sets the type when none is set yet and the name is a known item type.
void meta_set_type(BiblioDraft& record, std::string_view type_name);
// Stores the normalised value when the field has none yet; an existing value is never replaced.
void meta_set_field(BiblioDraft& record, const std::string& field, const std::optional<std::string>& value);
// "abstract": markup stripped, at most 16,384 bytes; any other field: white space collapsed, at most
// 4,096 bytes. Cut on a character boundary, trimmed; nothing when empty.
std::optional<std::string> meta_field_value(std::string_view field, std::string_view text);
// Every "<...>" run becomes a space (an unclosed "<" drops the rest), then white space is collapsed.
std::string strip_tags(std::string_view text);

class ForumTopicAdapter {
 public:
  // `domain`: the forum's public domain, a setting.
  explicit ForumTopicAdapter(std::string domain = "v2ex.com") : domain_(std::move(domain)) {}
  std::string_view name() const { return "v2ex"; }
  bool matches(const std::string& url) const;
  // (title, content HTML) of a topic page or of the forum's JSON answer; nothing when neither is found.
  std::optional<std::pair<std::string, std::string>> extract(std::string_view page) const;
  // A topic address ("/t/...") makes the record a forum post in the forum.
  void after_hook(const std::string& url, BiblioDraft& record) const;

 private:
  std::string domain_;
};

}  // namespace varo
