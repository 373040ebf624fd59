// Markdown read once into the flat event list the HTML, EPUB and DOCX
// writers walk, plus the anchor ids every heading and footnote needs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/kiv-doc-html/html_writer.h"

namespace varo::exporting {

using Events = std::vector<kiv::html::Event>;

struct ParseOptions {
  // "{#id .class}" after a heading's text sets its id and classes.
  bool heading_attributes = false;
};

// The events of `text` (tables, footnotes, strikethrough and task lists on;
// dollar math stays text). Items of tight lists carry no paragraph events.
Events md_events(std::string_view text, const ParseOptions& options = {});

// ---- anchors ----

struct AnchorTables {
  std::map<std::string, unsigned> ids;
  std::map<std::string, std::string> footnote_ids;
  std::map<std::string, std::string> explicit_ids;
};

struct TocEntry {
  std::string id, text;
  int level = 1;
};

std::string heading_slug(std::string_view text);
bool is_ncname(std::string_view text);
std::string heading_id_unique(AnchorTables& t, const std::string& id);
inline void heading_id_reserve(AnchorTables& t, const std::string& id) { heading_id_unique(t, id); }
std::vector<TocEntry> heading_ids_assign(Events& events, AnchorTables& t);
void explicit_id_links_fix(const AnchorTables& t, Events& events);
std::optional<std::string> link_fragment(std::string_view target);
void footnote_ids_assign(AnchorTables& t, Events& events);
// Entries with text, and within the depth limit when it is on.
std::vector<TocEntry> toc_entries_visible(const std::vector<TocEntry>& entries, std::pair<bool, int> depth);

bool is_xml_char(char32_t c);
std::string xml_chars_keep(std::string_view text);
std::string html_escape(std::string_view text);
// "</style" in any case written as "<\/style", so a user stylesheet cannot
// close its element early.
std::string style_close_defuse(std::string_view css);

// A valid table-of-contents depth (1 to 6) as the (on, level) pair.
std::pair<bool, int> toc_depth_check(std::optional<long long> depth);

}  // namespace varo::exporting
